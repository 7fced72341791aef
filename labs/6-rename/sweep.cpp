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
// After the whole rename the disk is judged further: both FATs alike, the
// renamed file's entry with its own attributes, time and date, the
// replaced file's clusters free on the disk and in the writer's memory,
// and a file written next lands on a sound disk. Renames the contract
// refuses (onto a read-only file, a directory, the label, a file open or
// being written) must answer as it says and leave the disk as it was, and
// so must a rename onto the file's own name, which answers done.
//
// Prints one line per case, "PASS case" or "FAIL case: why", and the count
// of cut points; the exit code is 0 only when every case passed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "boot/disk_geometry.h"
#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "fs/fat12_internal.h"
#include "mm/memory.h"
#include "tests/host/sim/fat_disk.h"
#include "tests/host/sim/sim_machine.h"

using namespace sim::fat;

namespace {

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files; // the volume, in directory order
    const char* from; // the names FsRenameFile is given
    const char* to;
    // How mtools names them before, where a long name differs.
    const char* fromShown = nullptr;
    const char* toShown = nullptr;
    bool fromReadOnly = false; // the renamed file is read-only, which a rename allows
};

std::string FromShown(const Case& c)
{
    return c.fromShown != nullptr ? c.fromShown : c.from;
}

std::string ToShown(const Case& c)
{
    return c.toShown != nullptr ? c.toShown : c.to;
}

// The disks a rename may leave: as after (from gone) or as between (from
// still there), the renamed bytes under the new name; a replaced file's
// long name may stay with them or go.
std::vector<Files> Renamed(const Files& before, const Case& c, bool fromGone)
{
    std::vector<Files> states;
    for (const std::string& name : {std::string(c.to), ToShown(c)}) {
        Files state = before;
        state.erase(ToShown(c));
        if (fromGone)
            state.erase(FromShown(c));
        state[name] = before.at(FromShown(c));
        if (states.empty() || states.back() != state)
            states.push_back(state);
    }
    return states;
}

bool IsOneOf(const Files& seen, const std::vector<Files>& states)
{
    for (const Files& state : states) {
        if (seen == state)
            return true;
    }
    return false;
}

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
    return seen == before || IsOneOf(seen, Renamed(before, c, true)) || IsOneOf(seen, Renamed(before, c, false));
}

// What the disk's FATs say, read from the image itself.
const uint8_t* Fat(const std::vector<uint8_t>& image, uint32_t copy)
{
    return &image[(DISK_FAT_LBA + copy * DISK_FAT_SECTORS) * SECTOR];
}

uint32_t FreeClusters(const std::vector<uint8_t>& image)
{
    const uint8_t* fat = Fat(image, 0);
    uint32_t free = 0;
    for (uint32_t cluster = FS_FIRST_DATA_CLUSTER; cluster <= FS_LAST_DATA_CLUSTER; cluster++) {
        const uint8_t* at = fat + cluster / 2 * 3 + cluster % 2;
        const uint32_t pair = at[0] | at[1] << 8;
        free += (cluster % 2 == 0 ? pair & 0xFFF : pair >> 4) == 0;
    }
    return free;
}

bool FatsAlike(const std::vector<uint8_t>& image)
{
    return std::memcmp(Fat(image, 0), Fat(image, 1), DISK_FAT_SECTORS * SECTOR) == 0;
}

uint32_t Clusters(const std::string& bytes)
{
    return static_cast<uint32_t>((bytes.size() + SECTOR - 1) / SECTOR);
}

int failures = 0;
uint32_t cutPoints = 0;

void Fail(const Case& c, const std::string& why)
{
    std::printf("FAIL %s: %s\n", c.what, why.c_str());
    failures++;
}

// The writer once the rename is over: its free space as the disk's, and a
// file written next put on a sound disk beside the others. An empty
// answer when all is well.
std::string WriteNext(Files expected)
{
    const uint32_t free = FreeClusters(drive.image);
    if (FsGetFreeSpace() != free * SECTOR)
        return "the writer counts " + std::to_string(FsGetFreeSpace() / SECTOR) + " free clusters, the disk's FAT " +
               std::to_string(free);
    FsNewFile* file;
    const std::string bytes = Pattern(1200, 9);
    uint32_t result = FsCreateFile("C.NEW", &file);
    if (result == TV_FILE_DONE) {
        (void)FsWriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
        result = FsCommitFile(file);
    }
    if (result != TV_FILE_DONE)
        return "a file written next (C.NEW) answered " + std::to_string(result);
    expected["C.NEW"] = bytes;
    const Verdict verdict = Judge(drive.image);
    if (!verdict.problems.empty())
        return "after a file written next (C.NEW), fsck.fat -n: " + verdict.problems;
    if (verdict.files != expected)
        return "after a file written next (C.NEW) the disk holds " + Describe(verdict.files) + ", not " +
               Describe(expected);
    if (!FatsAlike(drive.image))
        return "after a file written next (C.NEW) the two FATs differ";
    return "";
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

// The attribute bits the sweep looks at: a long name's piece, a read-only file.
constexpr uint8_t LONG_NAME_PIECE = 0x0F;
constexpr uint8_t READ_ONLY = 0x01;

// The root directory entry of a short name on an image, or null.
uint8_t* EntryOn(std::vector<uint8_t>& image, const char* given)
{
    char name[11];
    if (!FsMakeShortName(given, name))
        return nullptr;
    for (uint32_t i = 0; i < DISK_ROOT_ENTRIES; i++) {
        uint8_t* entry = image.data() + DISK_ROOT_LBA * DISK_SECTOR_BYTES + i * DISK_DIR_ENTRY_BYTES;
        if (FspIsUsedEntry(entry) && entry[FS_ENTRY_ATTRIBUTE] != LONG_NAME_PIECE && std::memcmp(entry, name, 11) == 0)
            return entry;
    }
    return nullptr;
}

// What a rename keeps of the renamed file's entry besides its clusters:
// its attributes and its time and date of writing.
std::string KeptFields(const uint8_t* entry)
{
    char text[64];
    std::snprintf(text, sizeof text, "attributes 0x%02X, time 0x%04X, date 0x%04X", entry[FS_ENTRY_ATTRIBUTE],
                  entry[FS_ENTRY_TIME] | entry[FS_ENTRY_TIME + 1] << 8,
                  entry[FS_ENTRY_DATE] | entry[FS_ENTRY_DATE + 1] << 8);
    return text;
}

// The volume of a case: its files, the renamed one stamped with a time and
// date of its own (1999-12-31 23:58:58, no writer's clock gives it) and
// read-only where the case says.
std::vector<uint8_t> CaseVolume(const Case& c)
{
    std::vector<uint8_t> image = MakeVolume(c.files);
    uint8_t* entry = EntryOn(image, c.from);
    if (entry == nullptr)
        return {};
    const uint16_t time = 23 << 11 | 58 << 5 | 58 / 2;
    const uint16_t date = (1999 - 1980) << 9 | 12 << 5 | 31;
    entry[FS_ENTRY_TIME] = time & 0xFF;
    entry[FS_ENTRY_TIME + 1] = time >> 8;
    entry[FS_ENTRY_DATE] = date & 0xFF;
    entry[FS_ENTRY_DATE + 1] = date >> 8;
    if (c.fromReadOnly)
        entry[FS_ENTRY_ATTRIBUTE] |= READ_ONLY;
    return image;
}

void RunCase(const Case& c)
{
    std::vector<uint8_t> image = CaseVolume(c);
    if (image.empty())
        return Fail(c, "the case's volume has no entry of its renamed file");
    const Files before = Judge(image).files;
    // Whole, first: the rename is done and the disk is as after.
    if (!Mount(image))
        return Fail(c, "the volume does not mount");
    const uint32_t result = FsRenameFile(c.from, c.to);
    if (result != TV_FILE_DONE)
        return Fail(c, "FsRenameFile answered " + std::to_string(result) + ", not TV_FILE_DONE (1)");
    const uint32_t writes = drive.sectorsWritten;
    Verdict verdict = Judge(drive.image);
    const std::vector<Files> after = Renamed(before, c, true);
    if (!verdict.problems.empty())
        return Fail(c, "fsck.fat -n after the rename: " + verdict.problems);
    if (!IsOneOf(verdict.files, after))
        return Fail(c, "after the rename the disk holds " + Describe(verdict.files) + ", not " + Describe(after[0]));
    if (MemPoolInfo.usedBlocks != 0)
        return Fail(c, "a record of the pool was kept");
    if (!FatsAlike(drive.image))
        return Fail(c, "after the rename the two FATs differ");
    // Told after the cuts, whose faults matter more.
    const uint8_t* renamed = EntryOn(drive.image, c.to);
    const std::string kept = KeptFields(EntryOn(image, c.from));
    const std::string entryFault =
        renamed != nullptr && KeptFields(renamed) == kept ? "" :
        "after the rename the entry of " + std::string(c.to) + " has " +
            (renamed == nullptr ? std::string("no short name") : KeptFields(renamed)) +
            ", not the renamed file's own " + kept;
    const uint32_t free = FreeClusters(image) + Clusters(before.at(ToShown(c)));
    if (FreeClusters(drive.image) != free)
        return Fail(c, "after the rename the FAT has " + std::to_string(FreeClusters(drive.image)) +
                           " free clusters, not " + std::to_string(free) + " (the replaced file's given back)");
    const std::string next = WriteNext(verdict.files);
    if (!next.empty())
        return Fail(c, "after the rename, " + next);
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
    if (!entryFault.empty())
        return Fail(c, entryFault);
    std::printf("PASS %s\n", c.what);
}

// An mtools command on a copy of image (its "IMG" the copy's path): the
// volume as it leaves it.
std::vector<uint8_t> WithTool(const std::vector<uint8_t>& image, const std::string& command)
{
    char path[] = "/tmp/tavrina-sweep-XXXXXX";
    const int handle = mkstemp(path);
    if (handle < 0)
        return {};
    close(handle);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    std::string line = "PATH=/usr/sbin:/sbin:/usr/bin:/bin " + command + " >/dev/null 2>&1";
    for (size_t at = 0; (at = line.find("IMG", at)) != std::string::npos; at += sizeof path - 1)
        line.replace(at, 3, path);
    std::vector<uint8_t> changed;
    if (std::system(line.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        changed.assign(text.begin(), text.end());
    }
    unlink(path);
    return changed;
}

// Renames that must change nothing: the answer the contract gives, the
// disk as it was, a reader of the target still reading its bytes, and the
// writer's memory as the disk's (a file written next lands soundly).
void RunRefusals()
{
    enum Holder { NOBODY, READER, WRITER };
    const struct {
        const char* what;
        const char* to;
        Holder holder;
        uint32_t answer;
    } refusals[] = {
        {"onto a read-only file", "RO.TXT", NOBODY, TV_FILE_EXISTS},
        {"onto a directory", "SUB", NOBODY, TV_FILE_EXISTS},
        {"onto the volume label", "TAVRINA", NOBODY, TV_FILE_EXISTS},
        {"onto a file open for reading", "B.TXT", READER, TV_FILE_OPEN},
        {"onto a file being written", "B.TXT", WRITER, TV_FILE_OPEN},
        {"onto its own name", "a.txt", NOBODY, TV_FILE_DONE},
    };
    const Case volume = {"", {{"A.TXT", Pattern(1000, 21)}, {"B.TXT", Pattern(2000, 22)},
                              {"RO.TXT", Pattern(800, 23)}}, "A.TXT", ""};
    const std::vector<uint8_t> image =
        WithTool(MakeVolume(volume.files), "mattrib -i IMG +r ::RO.TXT && mmd -i IMG ::SUB");
    if (image.empty())
        return Fail(volume, "mattrib and mmd did not make the volume of the refusals");
    const Files before = Judge(image).files;
    for (const auto& refusal : refusals) {
        const Case c = {refusal.what, volume.files, "A.TXT", refusal.to};
        if (!Mount(image))
            return Fail(c, "the volume does not mount");
        char name[] = "B.TXT";
        FsFile* reader = refusal.holder == READER ? FsOpenFile(name, 1) : nullptr;
        FsNewFile* writer = nullptr;
        if (refusal.holder == WRITER && FsCreateFile("B.TXT", &writer) != TV_FILE_DONE)
            return Fail(c, "B.TXT could not be created");
        const uint32_t result = FsRenameFile("A.TXT", refusal.to);
        if (result != refusal.answer)
            return Fail(c, "FsRenameFile(\"A.TXT\", \"" + std::string(refusal.to) + "\") answered " +
                               std::to_string(result) + ", not " + std::to_string(refusal.answer));
        if (drive.image != image)
            return Fail(c, "the rename answered " + std::to_string(result) + " and changed the disk");
        if (reader != nullptr) {
            std::string read(3000, '\0');
            read.resize(FsReadFile(reader, read.data(), static_cast<uint32_t>(read.size())));
            (void)FsCloseFile(reader);
            if (read != before.at("B.TXT"))
                return Fail(c, "the reader of B.TXT read " + std::to_string(read.size()) + " bytes, not its own 2000");
        }
        if (writer != nullptr)
            FsAbandonFile(writer);
        const std::string next = WriteNext(before);
        if (!next.empty())
            return Fail(c, "after the refused rename, " + next);
        if (MemPoolInfo.usedBlocks != 0)
            return Fail(c, "a record of the pool was kept");
        std::printf("PASS %s\n", c.what);
    }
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
        // Long names: pieces of attribute 0x0F before the entry, which a
        // changed or deleted short name no longer matches.
        {"a file with a long name onto one beside it", {{"a long name.txt", Pattern(2500, 8)},
                                                        {"B.TXT", Pattern(1100, 9)}},
         "ALONGN~1.TXT", "B.TXT", "a long name.txt"},
        {"a file onto one beside it with a long name", {{"A.TXT", Pattern(1300, 11)},
                                                        {"b long name.txt", Pattern(2100, 12)}},
         "A.TXT", "BLONGN~1.TXT", nullptr, "b long name.txt"},
        // A read-only file may be renamed, onto another file too.
        {"a read-only file onto one beside it", {{"A.TXT", Pattern(1200, 13)}, {"B.TXT", Pattern(900, 14)}},
         "A.TXT", "B.TXT", nullptr, nullptr, true},
        {"a read-only file onto one in another directory sector", far, "A.TXT", "B.TXT", nullptr, nullptr, true},
    };
    for (const Case& c : cases)
        RunCase(c);
    RunRefusals();
    std::printf("cut points checked: %u\n", cutPoints);
    return failures == 0 ? 0 : 1;
}
