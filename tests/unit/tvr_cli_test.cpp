// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's command line as a user meets it: its own one-line messages for every
// wrong command line, reports on standard error and data alone on standard
// output, -q and -v.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tools/tvr/batch.h"
#include "tools/tvr/cli.h"
#include "tools/tvr/manual.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;

// Runs the command line inside the test process and keeps what it printed. Both strings are
// replaced by each Run, so a test must look at them before it runs the next command.
class TvrCli : public Scratch {
protected:
    std::string out, err;
    int Run(std::vector<std::string> words) {
        // The words are taken by value because the program's name has to go in front as argv[0].
        words.insert(words.begin(), "tvr");
        std::vector<const char*> argv;
        // The pointers lead into the strings of words, so words must not change from here until
        // the command has returned.
        for (const std::string& w : words) argv.push_back(w.c_str());
        std::ostringstream o, e;
        // A new Cli for each call keeps options parsed in one run from showing up in the next.
        tvr::Cli cli;
        int code = cli.Run((int)argv.size(), argv.data(), o, e);
        out = o.str();
        err = e.str();
        return code;
    }
    void SetUp() override {
        Scratch::SetUp();
        Put(At("PIC.SCR"), tvr::ScreenFileBytes(TestScreen(16, 40)));
        Put(At("TVR_EXE.EXE"), FakeStub());
        std::vector<uint8_t> rgb = Photo(64, 48);
        // The last argument is the length of a row in bytes: 64 pixels of 3 bytes make 192.
        ASSERT_TRUE(stbi_write_png(At("photo.png").c_str(), 64, 48, 3, rgb.data(), 64 * 3));
    }
};

TEST_F(TvrCli, EveryWrongCommandLineGetsOneLineOfTvrsOwnAndExitCode2) {
    // The list is written out here and not taken from the program, so adding, removing or
    // reordering a command fails this test until the text is updated.
    const std::string commands = "import, export, info, intro, preview, help";
    struct Case {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{}, "tvr: a command is required: " + commands},
        {{"-v"}, "tvr: a command is required: " + commands},
        {{"--quiet"}, "tvr: a command is required: " + commands},
        {{"--bogus"}, "tvr: unknown option --bogus ('tvr --help' lists the options)"},
        {{"frobnicate"}, "tvr: unknown command 'frobnicate'; the commands are " + commands},
        {{"import", "--bogus", "photo.png"}, "tvr: import: unknown option --bogus ('tvr import --help' lists the options)"},
        {{"import", "-x", "photo.png"}, "tvr: import: unknown option -x ('tvr import --help' lists the options)"},
        {{"import", "-qz", "photo.png"}, "tvr: import: unknown option -z in -qz ('tvr import --help' lists the options)"},
        {{"import", "photo.png", "A.SCR", "B.SCR"},
         "tvr: import: 3 names: give the input and its output, or several inputs with -d FOLDER"},
        {{"intro", "a.png", "b.png", "-d", ".", "-o", "A.EXE"},
         "tvr: intro: -o names one output; with -d each output is named after its input"},
        {{"export", "A.SCR", "-", "-d", "."},
         "tvr: export: '-' (standard input) has no name to give its output; name the output in place of -d"},
        {{"import", "a/x.png", "b/X.JPG", "-d", "out"},
         "tvr: import: a/x.png and b/X.JPG would both be written to out/X.SCR; rename one or make them in two runs"},
        {{"intro", "A.SCR", "-d"}, "tvr: intro: -d needs a value: FOLDER"},
        {{"import"}, "tvr: import: PICTURE is missing ('tvr import --help' shows the usage)"},
        {{"intro", "PIC.SCR", "A.EXE", "--fade-in=no"}, "tvr: intro: --fade-in takes no value: --fade-in=no"},
        {{"intro", "PIC.SCR", "A.EXE", "--delay"}, "tvr: intro: --delay needs a value: MS (1 to 255)"},
        {{"intro", "PIC.SCR", "--stub", "--pack"}, "tvr: intro: --stub needs a value: FILE"},
        {{"import", "photo.png", "A.SCR", "--fit", "sideways"}, "tvr: import: --fit: not letterbox, crop or stretch: sideways"},
        {{"help", "import", "export"}, "tvr: help: one name too many: export (tvr help takes [COMMAND])"},
        {{"import", "-q", "-v", "photo.png", "A.SCR"}, "tvr: -q and -v say opposite things; give one"},
        {{"preview", "S.EXE", "show.bmp"},
         "tvr: preview: show.bmp: the show is written as .png (animated PNG) or .gif; name it so or say which with --format"},
        {{"preview", "S.EXE", "show.gif", "--wav", "./show.gif"},
         "tvr: preview: show.gif: given both for the show and for the sound (--wav); give each its own name"},
        {{"preview", "S.EXE"}, "tvr: preview: no output named: give it after the input or with -o"},
    };
    for (const Case& c : cases) {
        std::string said;
        for (const std::string& w : c.words) said += " " + w;
        // Exit code 2 stands for a wrong command line, while a command that was understood but
        // could not do its work gives 1. Many of the inputs named here do not exist, so these
        // complaints have to come before any input is opened.
        EXPECT_EQ(Run(c.words), 2) << "tvr" << said;
        // Comparing the whole of standard error, with its single line end, also rules out a usage
        // text or a second message after the line.
        EXPECT_EQ(err, c.line + "\n") << "tvr" << said;
        EXPECT_EQ(out, "") << "tvr" << said;
    }
    // Nothing was written by any of them.
    EXPECT_FALSE(fs::exists(At("A.SCR")));
    EXPECT_FALSE(fs::exists(At("A.EXE")));
}

TEST_F(TvrCli, VersionAndHelpGoToStandardOutput) {
    for (const char* v : {"-V", "--version"}) {
        EXPECT_EQ(Run({v}), 0);
        EXPECT_EQ(out, std::string("tvr ") + tvr::Version + " (Tavrolin)\n");
        EXPECT_EQ(err, "");
    }
    // Help that was asked for is a result, so it goes to standard output with code 0. Only one
    // option name is looked for, which leaves the wording free to change.
    EXPECT_EQ(Run({"import", "-h"}), 0);
    EXPECT_NE(out.find("--fit"), std::string::npos);
    EXPECT_EQ(err, "");
}

// Each command is run three times with the same words: plain, with -q, and with --verbose in the
// place of -q. The report of the plain run must come back unchanged in the verbose one, behind the
// lines for the stages.
TEST_F(TvrCli, ReportsGoToStandardErrorQuietSaysNothingVerboseTellsEachStage) {
    struct Case {
        std::vector<std::string> words;
        std::string output, report;  // the file written, the start of its report line
    } cases[] = {
        {{"import", "photo.png", "P.SCR"}, "P.SCR", "P.SCR: 64 x 48 -> 320 x 200 (picture at"},
        {{"export", "PIC.SCR", "pic.png"}, "pic.png", "pic.png: 320 x 200 indexed PNG (5:6 pixel aspect), 16 colours"},
        {{"intro", "PIC.SCR", "A.EXE", "--stub", "TVR_EXE.EXE"}, "A.EXE", "A.EXE: intro program, 70492 bytes"},
        {{"intro", "photo.png", "B.EXE", "--stub", "TVR_EXE.EXE"}, "B.EXE",
         "B.EXE: intro program, 70492 bytes; the picture 64 x 48 -> 320 x 200 (picture at"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // In every case words 1 and 2 are the input and the output, so both become paths in the
        // scratch folder. The stub comes later and only in some cases, hence the search by name
        // below.
        words[1] = At(words[1]);
        words[2] = At(words[2]);
        for (std::string& w : words)
            if (w == "TVR_EXE.EXE") w = At(w);
        std::string name = At(c.output).string();
        // Puts the full path in place of the short name: "P.SCR: 64 x 48" becomes the path of
        // P.SCR followed by ": 64 x 48".
        std::string report = name + c.report.substr(c.output.size());
        // Normal: the one report line on stderr, nothing on stdout.
        ASSERT_EQ(Run(words), 0) << err;
        EXPECT_EQ(out, "");
        // rfind with position 0 can match only at the very start, so this asks whether err begins
        // with the report. The rest of the line is left open.
        EXPECT_EQ(err.rfind(report, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // -q: nothing at all; the file is written all the same.
        fs::remove(At(c.output));
        // The output of the plain run has just been removed, so finding the file afterwards proves
        // that the quiet run wrote it.
        words.push_back("-q");
        ASSERT_EQ(Run(words), 0) << err;
        EXPECT_EQ(out + err, "");
        EXPECT_TRUE(fs::exists(At(c.output)));
        // -v: stages with their times, then the report with the whole time.
        words.back() = "--verbose";
        // --verbose has overwritten -q and was not added to it, since the two together are refused
        // with code 2.
        ASSERT_EQ(Run(words), 0) << err;
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(name + ": read "), std::string::npos) << err;
        EXPECT_NE(err.find(name + ": written"), std::string::npos) << err;
        EXPECT_NE(err.find(" ms)\n"), std::string::npos) << err;
        // The line end in front of the report shows that at least one other line came before it.
        EXPECT_NE(err.find("\n" + report), std::string::npos) << err;
        EXPECT_NE(err.find(" ms in all)\n"), std::string::npos) << err;
    }
    // A picture's stages name what was done with it.
    ASSERT_EQ(Run({"import", "-v", At("photo.png"), At("P.SCR")}), 0);
    EXPECT_NE(err.find(": decoded PNG, 64 x 48 ("), std::string::npos) << err;
    EXPECT_NE(err.find(": fitted and reduced to "), std::string::npos) << err;
    // info is data: on stdout.
    ASSERT_EQ(Run({"info", At("PIC.SCR")}), 0);
    // The data of info is its result, so it can be piped on while standard error stays empty.
    EXPECT_NE(out.find("colours used: 16\n"), std::string::npos);
    EXPECT_EQ(err, "");
}

TEST_F(TvrCli, PreviewWithOnlyWavWritesTheSoundAlone) {
    // The show is made with its fade-in sound so that the preview has something to put into the
    // WAV file.
    ASSERT_EQ(Run({"intro", At("PIC.SCR"), At("S.EXE"), "--stub", At("TVR_EXE.EXE"), "--fade-in", "--fade-in-sound"}), 0)
        << err;
    fs::path before = fs::current_path();
    // Working inside the folder allows bare names on the command line, and a file written to the
    // current folder by mistake would show up in the listing below.
    fs::current_path(dir);
    int code = Run({"preview", "S.EXE", "--wav", "S.WAV", "--hold", "0.1"});
    // The old folder is restored before the exit code is checked, because a failing ASSERT leaves
    // the test at once and later tests would then run in the scratch folder.
    fs::current_path(before);
    ASSERT_EQ(code, 0) << err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
    // A directory is listed in no particular order. Sorted by character code, capitals come before
    // small letters, which is why photo.png stands last.
    std::sort(files.begin(), files.end());
    // The full list is compared: the three files of SetUp, the show and its sound. A picture file
    // written beside the sound would fail it.
    EXPECT_EQ(files, (std::vector<std::string>{"PIC.SCR", "S.EXE", "S.WAV", "TVR_EXE.EXE", "photo.png"}));
    std::vector<uint8_t> wav = Bytes(At("S.WAV"));
    // A plain WAV header takes 44 bytes, so anything longer holds samples as well. In a RIFF file
    // bytes 8 to 11 name the kind of content, here "WAVE".
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
    EXPECT_EQ(err.rfind("S.WAV: ", 0), 0u) << err;
    EXPECT_NE(err.find(" s of sound (key at "), std::string::npos) << err;
}

}  // namespace

namespace {

using namespace tvrtest;

mode_t Mode(const fs::path& p) {
    struct stat st;
    // lstat looks at a link itself and does not follow it, which lets the test tell a kept link
    // from a file put in its place. A missing file gives 0, which passes neither S_ISREG nor
    // S_ISLNK.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// An output that exists already, of every kind, under each command that
// writes: what is replaced, what is kept, and what the user is told.
TEST_F(TvrCli, AnExistingOutputIsWrittenThroughItsLinkKeepsItsRightsAndIsKeptWhenAsked) {
    // The preview command below needs a finished show as its input; the other commands work from
    // the files of SetUp.
    ASSERT_EQ(Run({"intro", At("PIC.SCR"), At("S.EXE"), "--stub", At("TVR_EXE.EXE"), "--fade-in"}), 0) << err;
    struct Command {
        std::string output;
        std::vector<std::string> words;  // the output goes last
    } commands[] = {
        {"OUT.SCR", {"import", At("photo.png")}},
        {"out.png", {"export", At("PIC.SCR")}},
        {"OUT.EXE", {"intro", At("PIC.SCR"), "--stub", At("TVR_EXE.EXE")}},
        {"show.gif", {"preview", At("S.EXE"), "--hold", "0.1"}},
    };
    // Three bytes that no command would write, so they tell an untouched file from a replaced one.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    struct Situation {
        const char* what;
        mode_t mode;               // of the existing file
        bool link;                 // the output named through a symbolic link to it
        std::vector<std::string> options;
        int code;
        std::string message;       // after "tvr: OUTPUT: "; empty: written
        mode_t after;              // the file's mode afterwards
    } situations[] = {
        {"owner only", 0600, false, {}, 0, "", 0600},
        {"everyone may write", 0666, false, {}, 0, "", 0666},
        {"through a link", 0640, true, {}, 0, "", 0640},
        {"read-only", 0444, false, {}, 1, "is read-only; not replaced (-f replaces it)", 0444},
        {"read-only through a link", 0400, true, {}, 1, "is read-only; not replaced (-f replaces it)", 0400},
        {"read-only with -f", 0444, false, {"-f"}, 0, "", 0444},
        {"kept with -n", 0644, false, {"-n"}, 1, "exists; kept as it is (-n)", 0644},
        {"kept with --no-clobber, read-only", 0444, false, {"--no-clobber"}, 1, "exists; kept as it is (-n)", 0444},
    };
    // Every command goes through every situation, each time from a freshly made file, so no case
    // depends on what an earlier one left.
    for (const Command& c : commands) {
        for (const Situation& s : situations) {
            std::string label = c.words[0] + ", " + s.what;
            // The existing file is always called real-..., and the output is named either directly
            // or through a link with the plain name. Without a link both variables hold the same
            // path.
            fs::path file = At("real-" + c.output), named = s.link ? At(c.output) : file;
            fs::remove(file);
            // Removes the link, not what it points to. Where there is nothing to remove,
            // fs::remove returns false and does not throw.
            fs::remove(named);
            Put(file, old);
            // The rights are set after the contents, as a file made read-only first could not be
            // filled by an ordinary user. Setting them explicitly also keeps the umask from
            // narrowing 0666.
            fs::permissions(file, (fs::perms)s.mode);
            // A relative link target is looked up from the folder of the link, so the bare name is
            // enough.
            if (s.link) fs::create_symlink("real-" + c.output, named);
            std::vector<std::string> words = c.words;
            words.insert(words.end(), s.options.begin(), s.options.end());
            words.push_back(named);
            EXPECT_EQ(Run(words), s.code) << label << ": " << err;
            if (s.message.empty()) {
                EXPECT_NE(Bytes(file), old) << label;
                // Together with the comparison above, this tells a complete new output from one
                // that was merely emptied or cut short.
                EXPECT_GT(Bytes(file).size(), 100u) << label;
            } else {
                // The message names the output as the user gave it: for a link that is the link's
                // own name, not the file behind it.
                EXPECT_EQ(err, "tvr: " + named.string() + ": " + s.message + "\n") << label;
                EXPECT_EQ(Bytes(file), old) << label;
            }
            // The mask drops the bits for the kind of file and keeps the rights along with the
            // set-id and sticky bits. The cast to a mode with -f shows that 0444 stays 0444 even
            // when the file is replaced.
            EXPECT_EQ(Mode(file) & 07777, s.after) << label;
            EXPECT_TRUE(S_ISREG(Mode(file))) << label;
            if (s.link) {
                // Writing a new file and renaming it over the given name would replace the link,
                // so the link has to be resolved before the output is put in place.
                EXPECT_TRUE(S_ISLNK(Mode(named))) << label << ": the link was replaced by a file";
            }
            fs::remove(named);
            fs::remove(file);
        }
        // -n with no file there writes it.
        std::vector<std::string> words = c.words;
        // Nothing exists under the plain name at this point, since the loop above removed it, so
        // -n has nothing to protect and must not stop the command.
        words.push_back("-n");
        words.push_back(At(c.output));
        EXPECT_EQ(Run(words), 0) << c.words[0] << " -n: " << err;
        EXPECT_TRUE(fs::exists(At(c.output)));
        // A new file has the usual rights: 0666 less the umask.
        mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this is 0666 & ~022 = 0644. The umask can be read only by setting
        // it, so it is set to 0 and put back at once.
        EXPECT_EQ(Mode(At(c.output)) & 07777, 0666 & ~mask) << c.words[0];
        fs::remove(At(c.output));
    }
    // Nothing left behind: no temporary file in the folder.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tvr-"), std::string::npos) << e.path();
    // Opposite options make a wrong command line and give 2, unlike an output that -n keeps, which
    // gives 1.
    EXPECT_EQ(Run({"import", "-n", "-f", At("photo.png"), At("X.SCR")}), 2);
    EXPECT_EQ(err, "tvr: import: -n and -f say opposite things; give one\n");
}

TEST_F(TvrCli, AReplacedFileKeepsItsOwnerWhereTheProcessMayGiveIt) {
    // Skipped, not passed, for ordinary users: chown to another owner would fail and the test
    // could not set up its file.
    if (::geteuid() != 0) GTEST_SKIP() << "only the super-user can make a file of another owner";
    Put(At("OUT.SCR"), {'o', 'l', 'd'});
    // The numbers need no accounts behind them, as the system stores any numeric owner and group.
    ASSERT_EQ(::chown(At("OUT.SCR").c_str(), 1234, 2345), 0);
    ASSERT_EQ(Run({"import", At("photo.png"), At("OUT.SCR")}), 0) << err;
    struct stat st;
    ASSERT_EQ(::stat(At("OUT.SCR").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    // The size shows that the three old bytes really were replaced; an untouched file would also
    // have kept its owner.
    EXPECT_EQ(st.st_size, (off_t)tvr::ScreenBytes);
}

}  // namespace

namespace {

using namespace tvrtest;

// Several inputs with -d: each output named after its input, one report line
// each in the order given, the others done when one fails.
TEST_F(TvrCli, SeveralInputsAreEachWrittenIntoTheFolderAndOneBadOneLeavesTheOthersDone) {
    fs::create_directories(At("in"));
    fs::create_directories(At("out"));
    std::vector<uint8_t> rgb = Photo(80, 60, 11);
    // A row of 80 pixels with 3 bytes each is 240 bytes long. The space in the name is deliberate:
    // it must survive in the reports and become an underscore in the output's name.
    ASSERT_TRUE(stbi_write_png(At("in/holiday photo.png").c_str(), 80, 60, 3, rgb.data(), 80 * 3));
    ASSERT_TRUE(stbi_write_jpg(At("in/Beach-2024.summer.jpg").c_str(), 80, 60, 3, rgb.data(), 90));
    // Five letters of text under a picture's name: the file can be opened but not decoded, so it
    // fails during the work and not as a wrong command line.
    Put(At("in/notes.png"), {'n', 'o', 't', 'e', 's'});
    fs::copy_file(At("PIC.SCR"), At("in/vga00001.scr"));
    Put(At("TVR_EXE.EXE"), FakeStub());
    // inputs and written run in parallel, with an empty string in written where an input must
    // fail. In the export case that is two of three, since a PNG is no screen file either.
    struct Case {
        std::vector<std::string> words;       // before the inputs
        std::vector<std::string> inputs;      // in in/
        std::vector<std::string> written;     // in out/, in the order of the inputs
        std::string bad;                      // the input that fails, if any
    } cases[] = {
        {{"import"}, {"holiday photo.png", "notes.png", "Beach-2024.summer.jpg"}, {"HOLIDAY_.SCR", "", "BEACH-20.SCR"}, "notes.png"},
        {{"intro", "--stub", At("TVR_EXE.EXE")}, {"vga00001.scr", "holiday photo.png"}, {"VGA00001.EXE", "HOLIDAY_.EXE"}, ""},
        {{"export"}, {"vga00001.scr", "notes.png", "holiday photo.png"}, {"vga00001.png", "", ""}, "notes.png"},
    };
    for (const Case& c : cases) {
        // Starts with an empty folder so that outputs of the case before cannot be counted as this
        // one's.
        fs::remove_all(At("out"));
        fs::create_directories(At("out"));
        std::vector<std::string> words = c.words;
        for (const std::string& in : c.inputs) words.push_back(At("in/" + in));
        words.push_back("-d");
        words.push_back(At("out"));
        int failures = 0;
        // Each comparison adds 0 or 1. The import case gives 1 and so exit code 1; the intro case
        // gives 0.
        for (const std::string& w : c.written) failures += w.empty();
        EXPECT_EQ(Run(words), failures ? 1 : 0) << c.words[0] << ": " << err;
        EXPECT_EQ(out, "");
        // One line each, in the order given, and the summary.
        std::istringstream lines(err);
        std::string line;
        // Line i has to belong to input i: an error line begins with the input's path, a report
        // with the output's. A failure in the middle therefore may not move the lines after it.
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            ASSERT_TRUE(std::getline(lines, line)) << err;
            if (c.written[i].empty())
                EXPECT_EQ(line.rfind("tvr: " + At("in/" + c.inputs[i]).string() + ": ", 0), 0u) << line;
            else
                EXPECT_EQ(line.rfind(At("out/" + c.written[i]).string() + ": ", 0), 0u) << line;
        }
        // The summary comes only when something failed. For the export case it reads "2 of 3
        // inputs failed; the other 1 written".
        if (failures) {
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_EQ(line, "tvr: " + c.words[0] + ": " + std::to_string(failures) + " of " +
                                std::to_string(c.inputs.size()) + " inputs failed; the other " +
                                std::to_string(c.inputs.size() - failures) + " written");
        }
        // No line may follow, neither a second summary nor one after a run without failures.
        EXPECT_FALSE(std::getline(lines, line)) << line;
        // On disk: exactly the outputs of the good inputs.
        std::vector<std::string> want, got;
        for (const std::string& w : c.written)
            if (!w.empty()) want.push_back(w);
        for (const auto& e : fs::directory_iterator(At("out"))) got.push_back(e.path().filename());
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        // Both lists are sorted first, because the folder's order is arbitrary. Equality also
        // shows that a failed input left no partial file behind.
        EXPECT_EQ(got, want) << c.words[0];
    }
    // The same picture imported alone gives the same screen file.
    ASSERT_EQ(Run({"import", At("in/holiday photo.png"), At("ALONE.SCR")}), 0);
    // Running the picture together with another must not affect its result, so nothing may carry
    // over from one input to the next.
    ASSERT_EQ(Run({"import", At("in/holiday photo.png"), At("in/Beach-2024.summer.jpg"), "-d", At("out")}), 0);
    EXPECT_EQ(Bytes(At("ALONE.SCR")), Bytes(At("out/HOLIDAY_.SCR")));
    // A clash writes nothing at all; a folder that is not there neither.
    fs::remove_all(At("out"));
    fs::create_directories(At("out"));
    // This name differs from the earlier picture only in its capitals. On a file system that tells
    // them apart these are two files, and both lead to HOLIDAY_.SCR.
    ASSERT_TRUE(stbi_write_png(At("in/HOLIDAY PHOTO.PNG").c_str(), 80, 60, 3, rgb.data(), 80 * 3));
    // Only the second and third input clash, yet the first is not written either: all output names
    // are compared before any work starts.
    EXPECT_EQ(Run({"import", At("in/vga00001.scr"), At("in/holiday photo.png"), At("in/HOLIDAY PHOTO.PNG"), "-d", At("out")}), 2);
    EXPECT_TRUE(fs::is_empty(At("out")));
    // The command line itself is well formed here, so a missing folder counts as a failed run with
    // code 1. The folder is not created for the user.
    EXPECT_EQ(Run({"import", At("in/holiday photo.png"), "-d", At("none")}), 1);
    EXPECT_EQ(err, "tvr: " + At("none").string() + ": no such folder\n");
}

TEST(TvrDosName, AnInputsNameBecomesAnEightThreeUpperCaseName) {
    // The folder and the last extension go, other dots and spaces become underscores, and the rest
    // is cut to eight characters: "Holiday Photo" gives HOLIDAY_.
    struct Case {
        const char* input;
        const char* name;
    } cases[] = {
        {"photo.jpg", "PHOTO.SCR"},
        {"dir/Holiday Photo.jpeg", "HOLIDAY_.SCR"},
        {"a.b.c.png", "A_B_C.SCR"},
        {"VGA00000.SCR", "VGA00000.SCR"},
        {"caf\xc3\xa9.png", "CAF__.SCR"},
        {"~old{1}.png", "~OLD{1}.SCR"},
        {".hidden", "_HIDDEN.SCR"},
    };
    // The rule works on bytes: the accented letter is two bytes in UTF-8 and gives two underscores
    // in CAF__. The name .hidden has no extension to drop, so its dot turns into an underscore.
    for (const Case& c : cases) EXPECT_EQ(tvr::DosName(c.input, ".SCR"), c.name) << c.input;
}

}  // namespace

namespace {

// The README's table of commands says what tvr's own command-line
// description says (tvr_gendoc --readme prints the column to paste).
TEST(TvrReadme, TheTableOfCommandsGivesEachCommandWithEveryOptionItTakes) {
    // TVR_SOURCE_DIR has to be defined as a string by the build, so the README is found whatever
    // folder the tests are started from.
    std::ifstream readme(std::string(TVR_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "no README.md";
    std::map<std::string, std::vector<std::string>> rows;
    for (std::string line; std::getline(readme, line);) {
        // Only table rows whose first cell opens with tvr in code marks are taken; all other lines
        // of the README are passed over.
        if (line.rfind("| `tvr ", 0) != 0) continue;
        size_t end = line.find("` |");
        ASSERT_NE(end, std::string::npos) << line;
        // Cuts out the first cell with both its backquotes. In "| `tvr info FILE` |" the closing
        // one is at 16, so 15 characters are taken from position 2.
        std::string cell = line.substr(2, end + 1 - 2);
        // The name starts at 5, behind the backquote and "tvr ", and ends at the next space:
        // "info" in that example. Rows are collected in a list so that a command listed twice is
        // noticed.
        rows[cell.substr(5, cell.find(' ', 5) - 5)].push_back(cell);
    }
    tvr::Cli cli;
    // In CLI11 an empty filter returns all the subcommands defined; the call without an argument
    // would return only those found in a parsed command line, here none.
    for (const CLI::App* c : cli.App().get_subcommands({})) {
        if (c->get_name() == "help") continue;
        // Looking up a missing command creates an empty list, so the size is 0 and the test stops
        // here before front() is called on it.
        ASSERT_EQ(rows[c->get_name()].size(), 1u) << "rows of tvr " << c->get_name() << " in the README";
        EXPECT_EQ(rows[c->get_name()].front(), tvr::ReadmeCell(*c)) << "tvr_gendoc --readme gives the README's column";
        // Each command found takes its row away, so whatever is left at the end belongs to no
        // command.
        rows.erase(c->get_name());
    }
    // The message is put together only when the check fails, so begin() is never dereferenced on
    // an empty map.
    EXPECT_TRUE(rows.empty()) << "the README has a row of a command tvr does not have: " << rows.begin()->first;
}

}  // namespace
