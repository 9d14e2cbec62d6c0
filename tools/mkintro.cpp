// SPDX-License-Identifier: GPL-3.0-or-later
// mkintro: writes an intro program from a stub, a screen file and the five
// option values, byte for byte as the compiler lays it out:
//   mkintro STUB.EXE SCREEN.SCR OUT.EXE fadeIn fadeOut inSound outSound delay
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static bool ReadAll(const char* path, std::vector<unsigned char>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: mkintro STUB.EXE SCREEN.SCR OUT.EXE fadeIn fadeOut inSound outSound delay\n");
        return 2;
    }
    std::vector<unsigned char> stub, screen;
    if (!ReadAll(argv[1], stub)) {
        std::fprintf(stderr, "mkintro: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!ReadAll(argv[2], screen)) {
        std::fprintf(stderr, "mkintro: cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<unsigned char> out = stub;
    out.insert(out.end(), screen.begin(), screen.end());
    for (int i = 4; i < 9; ++i) {
        char* end;
        long v = std::strtol(argv[i], &end, 0);
        if (*end || v < 0 || v > 255) {
            std::fprintf(stderr, "mkintro: option %s is not a byte\n", argv[i]);
            return 2;
        }
        out.push_back((unsigned char)v);
    }
    std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
    f.write((const char*)out.data(), (std::streamsize)out.size());
    if (!f) {
        std::fprintf(stderr, "mkintro: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
