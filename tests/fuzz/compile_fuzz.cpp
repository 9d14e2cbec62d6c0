// SPDX-License-Identifier: GPL-3.0-or-later
// The compile pipeline over arbitrary stub and screen-file sizes and
// contents, with one file operation made to fail.  After every run: exit code
// 0, both inputs unchanged, and NAME.EXE either exactly stub + screen file +
// option bytes (the build succeeded), or an older file of that name untouched,
// or absent; the build file (under the name DOS makes up for it) is left only
// when removing it failed, or whole when the rename failed after the older
// NAME.EXE was deleted; a run that did not build shows one of the compiler's
// messages.
#include <stdint.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "compiler/form.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const std::string Prefix = TVR_TITLE " \xC4 Compiler \xC4 ";
const char* const StatusMessages[] = {
    "Image File Not Found",
    "TVR_EXE.EXE Not Found",
    "Not Enough Disk Space",
    "Invalid Image File Name",
    "Output Would Overwrite an Input File",
    "TVR_EXE.EXE Invalid Size/Corrupted",
    "Image File Size Mismatch/Corrupted",
};
const char* const Output = "C:\\PIC.EXE";
const char* const ScreenPath = "C:\\PIC.SCR";
const std::string BuildFile = "C:\\" + sim::UniqueName(0);

const uint8_t FileCalls[] = {0x5A, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x36, 0x56, 0x60};
const uint16_t DosErrors[] = {2, 3, 4, 5, 6, 12, 19, 21, 29, 30, 31};

size_t PickSize(fuzz::Input& in, size_t exact, size_t spread) {
    switch (in.Below(4)) {
        case 0: return exact;
        case 1: return exact - 1 + in.Below(3);  // one byte either side
        case 2: return in.Below((uint32_t)spread);
        default: return exact;
    }
}

std::string ShownMessage() {
    if (fuzz::CentredOn(4, Prefix + "Read/Write Error")) return "Read/Write Error";
    for (const char* m : StatusMessages)
        if (fuzz::CentredOn(18, Prefix + m)) return m;
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    size_t stubSize = PickSize(in, 5712, 9000);
    size_t screenSize = PickSize(in, 64775, 70000);
    std::vector<uint8_t> stub = in.Fill(stubSize, 16);
    std::vector<uint8_t> screen = in.Fill(screenSize, 16);
    bool stubOnPath = in.Flag();
    bool oldOutput = in.Flag();
    std::vector<uint8_t> old = in.Fill(1 + in.Below(100), 4);
    uint32_t freeClusters = in.Flag() ? 20 + in.Below(10) : 1000;  // 4 KB clusters: 24 is just enough

    uint8_t answers[4];
    std::string keys = in.Flag() ? "pic.scr\r" : "PIC.SCR\r";
    for (uint8_t& a : answers) {
        a = in.Flag();
        keys += a ? "y" : "n";
    }
    uint8_t delay = (uint8_t)(1 + in.Below(255));
    keys += std::to_string(delay) + "\rc";

    // The fault: none, a failing call, a short write, a critical error.
    int kind = (int)in.Below(4);
    uint8_t ah = FileCalls[in.Below(sizeof FileCalls)];
    uint16_t error = DosErrors[in.Below(sizeof DosErrors / sizeof DosErrors[0])];
    int nth = (int)in.Below(46);  // 0: every call
    uint16_t shortBytes = (uint16_t)in.Below(2049);
    uint8_t critical = in.Flag() ? 0 : 2;  // write-protected, not ready

    sim::Reset();
    sim::SetTimeLimitUs(600'000'000);
    const std::string stubPath = stubOnPath ? "C:\\TOOLS\\TVR_EXE.EXE" : "C:\\TVR_EXE.EXE";
    if (stubOnPath) sim::SetEnv("PATH", "C:\\DOS;C:\\TOOLS");
    sim::PutFile(stubPath, stub);
    sim::PutFile(ScreenPath, screen);
    if (oldOutput) sim::PutFile(Output, old);
    sim::SetDiskFree('C', freeClusters);  // after the files, which take room
    switch (kind) {
        case 1: sim::FailDosCall(ah, error, nth); break;
        case 2: ah = 0x40; sim::ShortWrite(shortBytes, nth); break;
        case 3: sim::CriticalOnCall(ah, critical, nth); break;
        default: break;
    }
    sim::FeedText(keys);
    sim::FeedKey(sim::KeyFor('x'), 10'000'000);  // the pause after a build
    sim::FeedKey(sim::key::Esc, 20'000'000);      // quit

    sim::Outcome o = sim::Run([] { RunProgram(CompilerMain); });
    std::string why = sim::Describe(o);
    fuzz::Check(o.end == sim::End::Exit && o.code == 0, "the compiler ends with exit code 0", why);
    fuzz::Check(sim::FileBytes(stubPath) == stub && sim::Exists(stubPath), "the stub is unchanged");
    fuzz::Check(sim::FileBytes(ScreenPath) == screen && sim::Exists(ScreenPath), "the screen file is unchanged");

    std::vector<uint8_t> expected = stub;
    expected.insert(expected.end(), screen.begin(), screen.end());
    expected.insert(expected.end(), answers, answers + 4);
    expected.push_back(delay);

    bool faultHit = kind != 0 && sim::DosCalls(ah) >= (nth ? nth : 1);
    bool built = sim::Exists(Output) && sim::FileBytes(Output) == expected && sim::KeysLeft() == 0;
    std::string message = ShownMessage();
    if (built) {
        fuzz::Check(expected.size() == 70492, "only a whole intro is ever built");
        fuzz::Check(message.empty(), "a build shows no failure message");
    } else {
        fuzz::Check(!message.empty(), "a run that builds nothing shows a message", why);
        fuzz::Check(sim::KeysLeft() == 2, "a failed build ends the program before the pause");
        // Nothing but a whole build ever takes the output's name.
        if (sim::Exists(Output))
            fuzz::Check(oldOutput && sim::FileBytes(Output) == old, "what is left under the output's name is the older file, untouched",
                        "fault kind " + std::to_string(kind) + " AH=" + std::to_string(ah) + " #" + std::to_string(nth) +
                            " size " + std::to_string(sim::FileBytes(Output).size()) + " old " + std::to_string(old.size()));
        // The older file goes only when the rename after its delete fails; the new intro is kept then.
        bool renameFailed = faultHit && ah == 0x56;
        if (oldOutput && !sim::Exists(Output))
            fuzz::Check(renameFailed && sim::FileBytes(BuildFile) == expected, "the older file is lost only to a failed rename, with the build kept");
    }
    if (sim::Exists(BuildFile) && !built)
        fuzz::Check((faultHit && ah == 0x41) || ((faultHit && ah == 0x56) && !sim::Exists(Output) && sim::FileBytes(BuildFile) == expected),
                    "a build file is left only when its removal failed, or whole after a failed rename");
    if (built) fuzz::Check(!sim::Exists(BuildFile), "a build leaves no build file");
    if (!faultHit) {
        bool sizesRight = stubSize == 5712 && screenSize == 64775;
        bool room = freeClusters >= 24;
        if (sizesRight && room) fuzz::Check(built, "with the right inputs and no fault the intro is built", message);
        if (!room) fuzz::Check(message == "Not Enough Disk Space", "too little space is reported", message);
        else if (stubSize != 5712) fuzz::Check(message == "TVR_EXE.EXE Invalid Size/Corrupted", "a wrong stub size is reported", message);
        else if (screenSize != 64775)
            fuzz::Check(message == "Image File Size Mismatch/Corrupted", "a wrong screen file size is reported", message);
    }
    return 0;
}
