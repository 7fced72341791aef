// The grader's sweep for lab 6: FsRenameFile onto a name a file already
// has, run through the tree's own FAT12 code on the simulated drive of the
// host tests (tests/host/sim/fat_disk.h), first whole and then cut after
// every sector write in turn. After each run the disk is judged as the
// project's own cut-point test judges it: fsck.fat -n finds nothing but
// lost clusters (and a second FAT behind the first), and mtools reads
// every file; the files must be as before, as after, or the one state
// between that loses nothing: the new name already holding the old
// file's bytes while the old name holds them still.
//
// Prints one line per case, "PASS case" or "FAIL case: why", and the count
// of cut points; the exit code is 0 only when every case passed.
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "mm/memory.h"
#include "tests/host/sim/fat_disk.h"
#include "tests/host/sim/sim_machine.h"

using namespace sim::fat;

namespace {

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files; // the volume, in directory order
    const char* from;
    const char* to;
};

std::string Describe(const Files& files)
{
    std::string text = "{";
    for (const auto& [name, bytes] : files)
        text += " " + name + ":" + std::to_string(bytes.size());
    return text + " }";
}

// The states a cut may leave.
bool Allowed(const Files& seen, const Files& before, const Case& c)
{
    Files after = before;
    after[c.to] = before.at(c.from);
    after.erase(c.from);
    Files between = before;
    between[c.to] = before.at(c.from);
    return seen == before || seen == after || seen == between;
}

int failures = 0;
uint32_t cutPoints = 0;

void Fail(const Case& c, const std::string& why)
{
    std::printf("FAIL %s: %s\n", c.what, why.c_str());
    failures++;
}

bool Mount(const std::vector<uint8_t>& image)
{
    if (MmkInitializeMemoryManager() != 1)
        return false;
    drive = Drive{};
    drive.image = image;
    FddDiskChanges = 0;
    return FsInitializeModule() == 1;
}

void RunCase(const Case& c)
{
    const std::vector<uint8_t> image = MakeVolume(c.files);
    const Files before = Judge(image).files;
    // Whole, first: the rename is done and the disk is as after.
    if (!Mount(image))
        return Fail(c, "the volume does not mount");
    const uint32_t result = FsRenameFile(c.from, c.to);
    if (result != TV_FILE_DONE)
        return Fail(c, "FsRenameFile answered " + std::to_string(result) + ", not TV_FILE_DONE (1)");
    const uint32_t writes = drive.sectorsWritten;
    Verdict verdict = Judge(drive.image);
    Files after = before;
    after[c.to] = before.at(c.from);
    after.erase(c.from);
    if (!verdict.problems.empty())
        return Fail(c, "fsck.fat -n after the rename: " + verdict.problems);
    if (verdict.files != after)
        return Fail(c, "after the rename the disk holds " + Describe(verdict.files) + ", not " + Describe(after));
    if (MemPoolInfo.usedBlocks != 0)
        return Fail(c, "a record of the pool was kept");
    for (uint32_t cut = 0; cut < writes; cut++) {
        if (!Mount(image))
            return Fail(c, "the volume does not mount");
        drive.writesBeforeCut = cut;
        (void)FsRenameFile(c.from, c.to);
        cutPoints++;
        verdict = Judge(drive.image);
        if (!verdict.problems.empty())
            return Fail(c, "cut after " + std::to_string(cut) + " sector writes, fsck.fat -n: " + verdict.problems);
        if (!Allowed(verdict.files, before, c))
            return Fail(c, "cut after " + std::to_string(cut) + " sector writes, the disk holds " +
                               Describe(verdict.files) + ": not as before, as after, or both names with the "
                               "renamed file's bytes");
    }
    std::printf("PASS %s\n", c.what);
}

} // namespace

int main()
{
    sim::Reset();
    sim::SetRamBytes(4u << 20);
    std::vector<std::pair<std::string, std::string>> far;
    far.emplace_back("A.TXT", Pattern(3000, 1));
    for (int i = 0; i < 20; i++)
        far.emplace_back("F" + std::to_string(i), Pattern(100, 10 + i));
    far.emplace_back("B.TXT", Pattern(5000, 2));
    const Case cases[] = {
        {"both entries in one directory sector", {{"A.TXT", Pattern(3000, 1)}, {"B.TXT", Pattern(5000, 2)},
                                                   {"KEEP", Pattern(700, 3)}}, "A.TXT", "B.TXT"},
        {"the entries in different directory sectors", far, "A.TXT", "B.TXT"},
        {"the later entry onto the earlier one", {{"B.TXT", Pattern(600, 4)}, {"A.TXT", Pattern(9000, 5)}},
         "A.TXT", "B.TXT"},
        {"an empty file onto a file", {{"A.TXT", ""}, {"B.TXT", Pattern(2000, 6)}}, "A.TXT", "B.TXT"},
        {"a file onto an empty one", {{"A.TXT", Pattern(1500, 7)}, {"B.TXT", ""}}, "A.TXT", "B.TXT"},
    };
    for (const Case& c : cases)
        RunCase(c);
    std::printf("cut points checked: %u\n", cutPoints);
    return failures == 0 ? 0 : 1;
}
