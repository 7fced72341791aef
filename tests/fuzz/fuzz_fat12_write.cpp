// Fuzz target: random sequences of creates, replacements, renames, deletes
// and abandoned files through the real FAT12 writer, on a volume made by
// mkfs.fat and mtools, with the power cut after a chosen sector write.
// After each input the disk is judged as the cut-point sweep judges it:
// fsck.fat -n finds nothing but lost clusters (and a second FAT behind the
// first), every file reads back whole through mtools, and the files are
// those of the operations done, the one cut being either before or after.
//
// Input: two bytes, the sector writes before the cut (0xFFFF: none), then
// four bytes an operation: kind, name, new name or seed, size in 512-byte
// steps (plus the name byte's low bits as an odd tail).
#include <cstring>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "mm/memory.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/host/sim/fat_disk.h"
#include "tests/host/sim/sim_machine.h"

extern const char FUZZ_TARGET[] = "fuzz_fat12_write";

using namespace sim::fat;

namespace {

constexpr uint32_t MOST_OPERATIONS = 12;
const char* const NAMES[] = {"A.TXT", "B.TXT", "C", "DATA.BIN", "E.E", "KEEP.TXT"};
constexpr uint32_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

std::vector<uint8_t> volume;
Files initial;

Operation Decode(const uint8_t* bytes)
{
    Operation operation{};
    operation.kind = static_cast<Operation::Kind>(bytes[0] % 4);
    operation.name = NAMES[bytes[1] % NAME_COUNT];
    operation.newName = NAMES[bytes[2] % NAME_COUNT];
    const uint32_t size = bytes[3] % 64 * SECTOR + (bytes[1] >> 3) * 37 % SECTOR;
    operation.bytes = Pattern(size, bytes[2]);
    operation.piece = 1 + bytes[3] * 97u;
    return operation;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    volume = MakeVolume({{"A.TXT", Pattern(3000, 1)}, {"KEEP.TXT", Pattern(700, 2)}, {"Long name.txt", "long"}});
    initial = Judge(volume).files;
    Check(initial.size() == 3, "the starting volume");
    sim::Reset();
    sim::SetRamBytes(4u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Check(MmkInitializeMemoryManager() == 1, "no pool");
    drive = Drive{};
    const uint32_t cut = static_cast<uint32_t>(data[0] | data[1] << 8);
    drive.writesBeforeCut = cut == 0xFFFF ? NEVER : cut;
    drive.image = volume;
    FddDiskChanges = 0;
    Check(FsInitializeModule() == 1, "the mount");
    Files model = initial;
    for (size_t at = 2; at + 4 <= size && (at - 2) / 4 < MOST_OPERATIONS; at += 4) {
        const Operation operation = Decode(data + at);
        const Files before = model;
        const uint32_t result = Perform(operation);
        if (drive.cut) {
            const Verdict verdict = Judge(drive.image);
            Check(verdict.problems.empty(), "fsck.fat found more than lost clusters after a cut");
            Check(verdict.files == before || verdict.files == After(before, operation),
                  "after a cut the files are neither as before nor as after the operation");
            return 0;
        }
        // What may refuse: a rename onto a name there, or of one not there;
        // a delete of a name not there. Anything else must be done.
        if (result == TV_FILE_DONE)
            model = After(before, operation);
        else
            Check((result == TV_FILE_NOT_FOUND && before.count(operation.name) == 0) ||
                      (result == TV_FILE_EXISTS && before.count(operation.newName) != 0) ||
                      (result == TV_FILE_DISK_FULL && operation.kind == Operation::CREATE),
                  "an operation refused without its reason");
    }
    const Verdict verdict = Judge(drive.image);
    Check(verdict.problems.empty(), "fsck.fat found a problem on a disk written without a cut");
    Check(verdict.files == model, "the files are not those written");
    Check(MemPoolInfo.usedBlocks == 0, "a record was kept");
    return 0;
}
