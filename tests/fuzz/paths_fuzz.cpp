// SPDX-License-Identifier: GPL-3.0-or-later
// SplitPath, SearchPath and GetEnvVar over random strings and environment
// blocks, each checked against its contract in common/console.h.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr size_t EnvBlock = 0xFF * 16;  // the environment's block on the simulated PC
constexpr size_t EnvLimit = 32768;

// A string of up to max characters, mostly from the letters paths are made of.
std::string Text(fuzz::Input& in, size_t max) {
    static const char Alphabet[] = "AX.\\:;=C/E ab";
    size_t n = in.Below((uint32_t)max + 1);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in.Byte();
        char c = b < 0xC0 ? Alphabet[b % (sizeof Alphabet - 1)] : (char)(b & 0x7F ? b : 1);
        s += c;
    }
    return s;
}

void CheckSplit(const std::string& path) {
    PathParts parts;
    memset(&parts, 0x5A, sizeof parts);
    SplitPath(path.c_str(), parts);
    std::string dir = parts.dir, name = parts.name, ext = parts.ext;
    fuzz::Check(strnlen(parts.dir, sizeof parts.dir) < sizeof parts.dir && dir.size() <= 67, "the directory is at most 67 characters");
    fuzz::Check(strnlen(parts.name, sizeof parts.name) < sizeof parts.name && name.size() <= 8, "the name is at most 8 characters");
    fuzz::Check(strnlen(parts.ext, sizeof parts.ext) < sizeof parts.ext && ext.size() <= 4, "the extension is at most 4 characters");
    size_t cut = path.find_last_of("\\:");
    size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    size_t dot = path.find('.', nameStart);
    if (dot == std::string::npos) dot = path.size();
    std::string wholeDir = path.substr(0, nameStart), wholeName = path.substr(nameStart, dot - nameStart),
                wholeExt = path.substr(dot);
    fuzz::Check(wholeDir.compare(0, dir.size(), dir) == 0 && dir.size() == std::min<size_t>(wholeDir.size(), 67),
                "the directory is everything up to the last \\ or :, cut at 67", path);
    fuzz::Check(wholeName.compare(0, name.size(), name) == 0 && name.size() == std::min<size_t>(wholeName.size(), 8),
                "the name runs to the first dot, cut at 8", path);
    fuzz::Check(wholeExt.compare(0, ext.size(), ext) == 0 && ext.size() == std::min<size_t>(wholeExt.size(), 4),
                "the extension is the rest from the dot, cut at 4", path);
    fuzz::Check(ext.empty() || ext[0] == '.', "an extension starts with its dot", path);
    std::string joined = dir + name + ext;
    if (dir.size() == wholeDir.size() && name.size() == wholeName.size())
        fuzz::Check(path.compare(0, joined.size(), joined) == 0, "the parts recombine to a prefix of the path", path);
}

bool PlainFile(const std::string& path) {
    return sim::Exists(path) && !sim::IsDir(path) && (sim::FileAttr(path) & 0x18) == 0;
}

void CheckSearch(const std::string& name, const std::string& list) {
    char out[MaxFileName + 1 + 16];
    memset(out, 0x5A, sizeof out);
    sim::Outcome o = sim::RunWith([&] { SearchPath(name.c_str(), list.c_str(), out); });
    fuzz::Check(o.end == sim::End::Returned, "SearchPath returns", sim::Describe(o));
    fuzz::Check(strnlen(out, MaxFileName + 1) <= MaxFileName, "SearchPath's result fits its 80 bytes");
    std::string got = out;

    std::vector<std::string> candidates = {name};
    size_t i = 0;
    while (i < list.size()) {
        size_t e = list.find(';', i);
        if (e == std::string::npos) e = list.size();
        std::string entry = list.substr(i, e - i);
        i = e + 1;
        if (entry.empty()) continue;
        if (entry.back() != '\\' && entry.back() != ':') entry += '\\';
        if (entry.size() + name.size() > MaxFileName) continue;
        candidates.push_back(entry + name);
    }
    std::string want;
    for (const std::string& c : candidates)
        if (PlainFile(c)) {
            want = c;
            break;
        }
    if (want.size() > MaxFileName) want.clear();  // no file name is that long
    fuzz::Check(got == want, "SearchPath gives the first candidate that is a plain file, as built",
                "name [" + name + "] list [" + list + "] got [" + got + "] want [" + want + "]");
}

void CheckEnv(const std::string& name, const std::vector<uint8_t>& block) {
    sim::PokeBytes(sim::EnvSeg, 0, block.data(), block.size());
    std::vector<uint8_t> env = sim::PeekBytes(sim::EnvSeg, 0, EnvLimit + 320);
    char out[MaxText + 1 + 16];
    memset(out, 0x5A, sizeof out);
    sim::Outcome o = sim::RunWith([&] { GetEnvVar(name.c_str(), out); });
    fuzz::Check(o.end == sim::End::Returned, "GetEnvVar returns", sim::Describe(o));
    fuzz::Check(strnlen(out, MaxText + 1) <= MaxText, "GetEnvVar's value fits its 256 bytes");

    std::string key = fuzz::Upper(name.substr(0, 31));
    std::string want;
    size_t off = 0;
    while (off < EnvLimit && env[off]) {
        size_t end = off;
        while (end < EnvLimit && env[end]) ++end;
        std::string entry(env.begin() + (long)off, env.begin() + (long)end);
        if (entry.compare(0, key.size() + 1, key + "=") == 0 && entry.size() > key.size()) {
            want = entry.substr(key.size() + 1, MaxText);
            break;
        }
        off = end + 1;
    }
    fuzz::Check(std::string(out) == want, "GetEnvVar gives the first entry named NAME=",
                "name [" + name + "] got [" + out + "] want [" + want + "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::Reset();
    // A few files and directories for SearchPath to find or pass over.
    sim::PutFile("C:\\X", "x");
    sim::PutFile("C:\\A\\X", "ax");
    sim::PutFile("C:\\A\\X.E", "axe");
    sim::PutFile("C:\\AA\\CX", "aacx", 0x08);  // a volume label
    sim::MakeDir("C:\\A\\A");
    sim::MakeDir("C:\\X.E");
    sim::PutFile("A:\\X", "floppy", 0x01);

    switch (in.Byte() % 3) {
        case 0: CheckSplit(Text(in, 255)); break;
        case 1: {
            std::string name = Text(in, 100);
            CheckSearch(name, Text(in, 255));
            break;
        }
        default: {
            std::string name = Text(in, 40);
            size_t n = in.Below(4) == 0 ? EnvBlock : in.Below((uint32_t)EnvBlock);
            // Entries made of the letters names use, '=' and the ends, repeated
            // to fill the block; a pattern without a 0 leaves it unterminated.
            std::vector<uint8_t> seed;
            for (size_t k = 1 + in.Below(200); k > 0 && in.Left(); --k) {
                uint8_t b = in.Byte();
                seed.push_back(b < 0x40 ? 0 : b < 0x60 ? '=' : b < 0xE0 ? (uint8_t)('A' + b % 4) : b);
            }
            if (seed.empty()) seed.push_back(0);
            std::vector<uint8_t> block(n);
            for (size_t k = 0; k < n; ++k) block[k] = seed[k % seed.size()];
            CheckEnv(name, block);
        }
    }
    return 0;
}
