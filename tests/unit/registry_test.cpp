// The primitive registry: the core table's census, the primitive dictionary's
// function words, `help` and `primitives`, the limit of 100 sets, directory
// listings, and plug-in loading with its ownership and permission checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "capture.h"
#include "dict.h"
#include "mediasets.h"
#include "prims.h"

namespace {

std::string str(Obj s) { return isString(s) ? std::string(obj2str(s)) : std::string("<not a string>"); }

Obj callHelp(int nargs, Obj arg) {
    Obj args[1] = {arg};
    return primHelp(nargs, args);
}

// Rebuilds the registry as start-up leaves it, without plug-ins.
void resetRegistry() {
    initPrimitiveTable();
    addMediaPrimitiveSets();
    initPrimitiveDictionary();
    clearFlags();
}

// The core set and the seven media sets.
constexpr int BuiltinSets = 8;

TEST(Registry, CoreTableCensus) {
    int count = 0;
    PrimitiveEntry *table = corePrimitives(&count);
    ASSERT_EQ(count, 193);
    EXPECT_EQ(table, corePrimList);
    int categories = 0;
    std::set<std::string> names;
    std::set<std::string> emptyHelp;
    for (int i = 0; i < count; i++) {
        ASSERT_NE(table[i].help, nullptr) << table[i].name;
        if (strcmp(table[i].name, "-----") == 0) {
            EXPECT_EQ(table[i].function, nullptr);
            categories++;
            continue;
        }
        EXPECT_NE(table[i].function, nullptr) << table[i].name;
        EXPECT_TRUE(names.insert(table[i].name).second) << "duplicate " << table[i].name;
        if (!table[i].help[0]) emptyHelp.insert(table[i].name);
    }
    EXPECT_EQ(categories, 22);
    EXPECT_EQ(names.size(), 171u);
    EXPECT_EQ(emptyHelp, (std::set<std::string>{"v", "noopPrim", "memDumpWords", "memDumpObjects", "objData"}));
    EXPECT_STREQ(table[0].help, "Basics");
    EXPECT_STREQ(table[192].name, "starLogoDiffuse2");
}

TEST(Registry, OpcodeRowsAndSharedFunctions) {
    struct Case {
        const char *name;
        int opcode;
    } cases[] = {{"v", 101},      {"my", 101},         {"=", 102},     {"local", 103},   {"+=", 104},
                 {"argCount", 105}, {"arg", 106},      {"if", 110},    {"repeat", 111},  {"animate", 112},
                 {"while", 113},  {"waitUntil", 114},  {"for", 115},   {"return", 117},  {"gc", 120},
                 {"currentTask", 121}, {"resume", 122}, {"uninterruptedly", 123}, {"lastReceiver", 124},
                 {"isNil", 125},  {"notNil", 126},     {"call", 128},  {"callWith", 129}, {"+", 130},
                 {"-", 131},      {"<", 132},          {"noop", 133}};
    for (const Case &c : cases) {
        PrimitiveEntry *row = primLookup(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        ASSERT_TRUE(isOpcodeEntry(row->function)) << c.name;
        EXPECT_EQ(entryOpcode(row->function), c.opcode) << c.name;
    }
    EXPECT_EQ(primLookup("error")->function, primLookup("halt")->function);
    EXPECT_EQ(primLookup("comment")->function, primLookup("noopPrim")->function);
    EXPECT_EQ(primLookup("help")->function, &primHelp);
    EXPECT_EQ(primLookup("no such primitive"), nullptr);
    // Category rows are found too.
    EXPECT_STREQ(primLookup("-----")->help, "Basics");
}

TEST(Registry, DictionaryHoldsFunctionWords) {
    resetRegistry();
    ASSERT_TRUE(hasClass(primitiveDictionary, DictionaryClass));
    // The eight built-in sets have 227 distinct names.
    EXPECT_EQ(dictCount(primitiveDictionary), 227);
    int count = 0;
    PrimitiveEntry *table = corePrimitives(&count);
    for (int i = 0; i < count; i++) {
        if (strcmp(table[i].name, "-----") == 0) continue;
        Obj ref = dictAt(primitiveDictionary, newString(table[i].name));
        ASSERT_TRUE(isExtRef(ref)) << table[i].name;
        EXPECT_EQ(extRefFinalizer(ref), nullptr);
        Obj word = static_cast<Obj>(extRefHandle(ref));
        ASSERT_NE(word, 0u) << table[i].name;
        if (isOpcodeEntry(table[i].function)) {
            EXPECT_EQ(word, 2u * entryOpcode(table[i].function) + 1) << table[i].name;
        } else {
            ASSERT_EQ(word & 1, 0u) << table[i].name;
            ASSERT_LT(static_cast<int>(word >> 1), primFunctionCount);
            EXPECT_EQ(primFunctionOfWord(word), table[i].function) << table[i].name;
        }
    }
    // One slot per function: error and halt share theirs.
    Obj error = dictAt(primitiveDictionary, newString("error"));
    Obj halt = dictAt(primitiveDictionary, newString("halt"));
    EXPECT_EQ(extRefHandle(error), extRefHandle(halt));
    // Category titles are not entered.
    EXPECT_EQ(dictAt(primitiveDictionary, newString("-----")), nilObj);
}

TEST(Registry, HelpOnOneName) {
    resetRegistry();
    EXPECT_EQ(str(callHelp(1, newString("help"))),
              "Get list of commands or help on a particular command. Ex. help newArray");
    EXPECT_EQ(str(callHelp(1, newString("v"))), "");
    EXPECT_EQ(str(callHelp(1, newString("zork"))), "Unknown command: zork");
    EXPECT_EQ(str(callHelp(1, newString("Basics"))), "Unknown command: Basics");
    // A name longer than the reply buffer is cut, never overrun.
    std::string longName(20000, 'x');
    std::string reply = str(callHelp(1, newString(longName.c_str())));
    EXPECT_EQ(reply.size(), 10000u);
    EXPECT_EQ(reply.substr(0, 17), "Unknown command: ");
}

TEST(Registry, HelpListing) {
    resetRegistry();
    std::string listing = str(callHelp(0, nilObj));
    EXPECT_EQ(listing, str(callHelp(1, int2obj(3))));
    EXPECT_EQ(listing, str(callHelp(1, nilObj)));
    EXPECT_EQ(listing.rfind("\n-- Basics --\n   help\n   log\n   exit\n\n-- Control Structures --\n   if\n", 0), 0u);
    // The eight built-in sets.
    EXPECT_EQ(listing.size(), 3444u);
    for (const char *empty : {"v", "noopPrim", "memDumpWords", "memDumpObjects", "objData"}) {
        EXPECT_EQ(listing.find(std::string("   ") + empty + "\n"), std::string::npos) << empty;
    }
    EXPECT_NE(listing.find("\n-- Variables --\n   =\n   +=\n   my\n"), std::string::npos);
    EXPECT_NE(listing.find("   increaseMy\n"), std::string::npos);
    EXPECT_NE(listing.find("\n-- Memory --\n   memStats\n"), std::string::npos);
    EXPECT_NE(listing.find("\n-- StarLogo Support --\n   starLogoDrawPatches\n   starLogoDiffuse1\n   starLogoDiffuse2\n"
                           "\n-- Graphics: Windows --\n   openWindow\n"),
              std::string::npos);
    std::string tail = "\n-- Serial Port --\n   openSerialPort\n   closeSerialPort\n   readSerialPort\n   writeSerialPort\n";
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

// A set with many long rows: pieces that would pass 9,999 bytes are passed
// over, later shorter ones still fit, and a piece longer than 199 bytes is
// left out.
TEST(Registry, HelpListingLimit) {
    resetRegistry();
    static std::string names[400];
    static PrimitiveEntry rows[401];
    rows[0] = {"-----", nullptr, "Long Names"};
    for (int i = 0; i < 400; i++) {
        names[i] = std::string(i == 0 ? 250 : 60, 'a' + i % 26) + std::to_string(i);
        rows[i + 1] = {names[i].c_str(), primLookup("log")->function, "x"};
    }
    addPrimitiveSet(rows, 401);
    std::string listing = str(callHelp(0, nilObj));
    EXPECT_LE(listing.size(), 9999u);
    EXPECT_GT(listing.size(), 9900u);
    EXPECT_EQ(listing.find(names[0]), std::string::npos);
    EXPECT_NE(listing.find(names[1]), std::string::npos);
    resetRegistry();
}

TEST(Registry, PrimitiveNames) {
    resetRegistry();
    Obj names = primitiveNames();
    ASSERT_TRUE(isArray(names));
    ASSERT_EQ(objWords(names), 227);
    const char *first[] = {"help", "log", "exit", "if"};
    for (int i = 0; i < 4; i++) EXPECT_EQ(str(FIELD(names, i + 1)), first[i]);
    EXPECT_EQ(str(FIELD(names, 171)), "starLogoDiffuse2");
    EXPECT_EQ(str(FIELD(names, 172)), "openWindow");
    EXPECT_EQ(str(FIELD(names, 227)), "writeSerialPort");
}

TEST(Registry, HundredSetsAtMost) {
    resetRegistry();
    static PrimitiveEntry one[] = {{"-----", nullptr, "Extra"}, {"extraPrim", nullptr, "An extra row."}};
    one[1].function = primLookup("log")->function;
    for (int i = primSetCount; i < MaxPrimitiveSets; i++) addPrimitiveSet(one, 2);
    EXPECT_EQ(primSetCount, 100);
    EXPECT_EQ(stopFlag, 0);
    testing::internal::CaptureStdout();
    addPrimitiveSet(one, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many primitive sets\n");
    EXPECT_EQ(primSetCount, 100);
    EXPECT_NE(stopFlag, 0);
    EXPECT_NE(errorFlag, 0);
    clearFlags();
    Obj names = primitiveNames();
    EXPECT_EQ(objWords(names), 227 + 100 - BuiltinSets);
    resetRegistry();
}

// ---- Directory listing ----

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/qo_registry_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::set<std::string> nameSet(Obj array) {
    std::set<std::string> names;
    for (int i = 1; i <= objWords(array); i++) names.insert(str(FIELD(array, i)));
    return names;
}

TEST(DirectoryContents, FilesDirectoriesAndLinks) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "b.qo", "b");
    mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(symlink("a.txt", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "dirlink").c_str()), 0);
    Obj files = directoryContents(dir.path.c_str(), 0);
    Obj dirs = directoryContents(dir.path.c_str(), 1);
    EXPECT_EQ(nameSet(files), (std::set<std::string>{"a.txt", "b.qo"}));
    EXPECT_EQ(nameSet(dirs), (std::set<std::string>{"sub"}));
    Obj missing = directoryContents((dir / "missing").c_str(), 0);
    ASSERT_TRUE(isArray(missing));
    EXPECT_EQ(objWords(missing), 0);
}

TEST(DirectoryContents, GrowsPastOneHundredNames) {
    TempDir dir;
    for (int i = 0; i < 250; i++) writeFile(dir / ("f" + std::to_string(i)), "");
    Obj files = directoryContents(dir.path.c_str(), 0);
    ASSERT_EQ(objWords(files), 250);
    EXPECT_EQ(nameSet(files).size(), 250u);
    EXPECT_EQ(objWords(directoryContents(dir.path.c_str(), 1)), 0);
}

TEST(DirectoryContents, EmptyPathIsTheWorkingDirectory) {
    TempDir dir;
    writeFile(dir / "here.txt", "");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    Obj files = directoryContents("", 0);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(nameSet(files), (std::set<std::string>{"here.txt"}));
}

// ---- Plug-ins ----

const std::string testPlugin = std::string(QO_BINARY_DIR) + "/tests/testplugin.so";

// Copies a library into a plugins folder as a trusted file: writable by its
// owner only, whatever the umask and the mode of the original.
void copyFile(const std::string &from, const std::string &to) {
    std::string command = "cp '" + from + "' '" + to + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    ASSERT_EQ(chmod(to.c_str(), 0755), 0) << to;
}

// Loads the plug-ins of dir/plugins with dir as the working directory and
// answers what they printed.
std::string loadPluginsIn(const TempDir &dir) {
    char saved[4096];
    EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    testing::internal::CaptureStdout();
    loadPrimitivePlugins();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(chdir(saved), 0);
    return out;
}

TEST(Plugins, LoadAndReplaceBuiltin) {
    resetRegistry();
    TempDir dir;
    mkdir((dir / "plugins").c_str(), 0755);
    copyFile(testPlugin, dir / "plugins/testplugin.so");
    writeFile(dir / "plugins/notes.txt", "not a library");
    mkdir((dir / "plugins/subfolder").c_str(), 0755);
    EXPECT_EQ(loadPluginsIn(dir), "");
    ASSERT_EQ(primSetCount, BuiltinSets + 1);
    EXPECT_EQ(primSets[BuiltinSets].count, 3);
    initPrimitiveDictionary();

    Obj ref = dictAt(primitiveDictionary, newString("sqrt"));
    ASSERT_TRUE(isExtRef(ref));
    PrimitiveFunction f = primFunctionOfWord(static_cast<Obj>(extRefHandle(ref)));
    EXPECT_EQ(f, primSets[BuiltinSets].table[2].function);
    EXPECT_EQ(f(0, nullptr), int2obj(42));
    Obj answer = dictAt(primitiveDictionary, newString("testPluginAnswer"));
    ASSERT_TRUE(isExtRef(answer));
    EXPECT_EQ(primFunctionOfWord(static_cast<Obj>(extRefHandle(answer)))(0, nullptr), int2obj(42));

    // help answers the first row of that name, the built-in one.
    EXPECT_EQ(str(callHelp(1, newString("sqrt"))), "The square root of a number. Ex. (sqrt 2)");
    EXPECT_EQ(str(callHelp(1, newString("testPluginAnswer"))), "Answer 42.");
    std::string listing = str(callHelp(0, nilObj));
    std::string tail = "\n-- Test Plugin --\n   testPluginAnswer\n   sqrt\n";
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);

    Obj names = primitiveNames();
    int sqrtCount = 0;
    for (int i = 1; i <= objWords(names); i++) sqrtCount += str(FIELD(names, i)) == "sqrt";
    EXPECT_EQ(objWords(names), 227 + 2);
    EXPECT_EQ(sqrtCount, 2);
    resetRegistry();
}

TEST(Plugins, LibraryWithoutPrimList) {
    resetRegistry();
    TempDir dir;
    mkdir((dir / "plugins").c_str(), 0755);
    copyFile(testPlugin, dir / "plugins/good.so");
    // The VM's own test program is no library; a shared library without the
    // export stands in for a foreign plug-in: libm is present everywhere.
    const char *libm = "/lib/x86_64-linux-gnu/libm.so.6";
    if (access(libm, R_OK) != 0) libm = "/usr/lib/x86_64-linux-gnu/libm.so.6";
    ASSERT_EQ(access(libm, R_OK), 0);
    copyFile(libm, dir / "plugins/nolist.so");
    std::string out = loadPluginsIn(dir);
    EXPECT_EQ(out, "Plugin library plugins/nolist.so does not export primList() function\n");
    EXPECT_EQ(primSetCount, BuiltinSets + 1);  // the good one still loaded
    resetRegistry();
}

TEST(Plugins, UntrustedFilesAndFoldersAreSkipped) {
    resetRegistry();
    // Modes of the plug-in file and of the plugins folder: a file or folder
    // that the group or others can write is refused; the first row shows
    // that the same file loads when neither can.
    struct {
        mode_t file, folder;
        int loaded;
    } cases[] = {
        {0755, 0755, 1},
        {0777, 0755, 0},  // others can write the file
        {0757, 0755, 0},
        {0775, 0755, 0},  // its group can write the file
        {0770, 0755, 0},
        {0755, 0777, 0},  // others can add files to the folder
        {0755, 0775, 0},  // its group can add files to the folder
        {0755, 0770, 0},
    };
    for (auto &c : cases) {
        TempDir dir;
        mkdir((dir / "plugins").c_str(), 0755);
        copyFile(testPlugin, dir / "plugins/plugin.so");
        ASSERT_EQ(chmod((dir / "plugins/plugin.so").c_str(), c.file), 0);
        ASSERT_EQ(chmod((dir / "plugins").c_str(), c.folder), 0);
        EXPECT_EQ(loadPluginsIn(dir), "");
        EXPECT_EQ(primSetCount, BuiltinSets + c.loaded) << std::oct << "file " << c.file << ", folder " << c.folder;
        resetRegistry();
    }
    {
        TempDir dir;  // no plugins folder at all
        EXPECT_EQ(loadPluginsIn(dir), "");
        EXPECT_EQ(primSetCount, BuiltinSets);
    }
    if (geteuid() == 0) {
        // A file owned by another user (root can make one) is passed over.
        TempDir dir;
        mkdir((dir / "plugins").c_str(), 0755);
        copyFile(testPlugin, dir / "plugins/theirs.so");
        ASSERT_EQ(chown((dir / "plugins/theirs.so").c_str(), 12345, 12345), 0);
        EXPECT_EQ(loadPluginsIn(dir), "");
        EXPECT_EQ(primSetCount, BuiltinSets);
    }
    resetRegistry();
}

// A process whose effective user differs from its real one (a set-user-ID
// start) loads no plug-in, though the same folder loads for a plain start.
// Root can make such a process: a child keeps real user 0 and takes another
// effective user.
TEST(Plugins, RaisedPrivilegesLoadNone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take another effective user";
    resetRegistry();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // the other user must see the folder
    mkdir((dir / "plugins").c_str(), 0755);
    copyFile(testPlugin, dir / "plugins/testplugin.so");
    chmod((dir / "plugins/testplugin.so").c_str(), 0755);
    auto loadAs = [&](uid_t effectiveUser) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.path.c_str()) != 0 || (effectiveUser != 0 && seteuid(effectiveUser) != 0)) _exit(9);
            loadPrimitivePlugins();
            _exit(primSetCount);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(loadAs(0), BuiltinSets + 1);
    EXPECT_EQ(loadAs(12345), BuiltinSets);
    resetRegistry();
}

}  // namespace
