// The drive double, the clock double, and the volumes and the judge by
// the external tools (fat_disk.h).
#include "tests/host/sim/fat_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "hal/clock.h"

namespace sim::fat {

Drive drive;

namespace {

// The tools live in /usr/sbin, which a user's PATH may lack.
const char* const TOOL_PATH = "PATH=/usr/sbin:/sbin:/usr/bin:/bin";

std::string Scratch()
{
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/tavrina-fat-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no scratch folder");
        folder = pattern;
    }
    return folder;
}

std::string Run(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen((std::string(TOOL_PATH) + " " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    // A signal (the fuzzer's timer) may interrupt a read: it is read again,
    // or the tool would write into a closed pipe and die of it.
    char piece[512];
    for (;;) {
        const ssize_t got = read(fileno(pipe), piece, sizeof piece);
        if (got > 0)
            output.append(piece, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    const int code = pclose(pipe);
    if (status != nullptr)
        *status = code;
    else if (code != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lines of fsck.fat -n that a cut may leave: clusters that no entry owns
// (it would free them), and the second FAT behind the first, which it
// takes as the one to use, as the kernel does.
bool IsAllowedLine(const std::string& line)
{
    static const char* const allowed[] = {
        "fsck.fat ", "FATs differ but appear to be intact.", "  Using first FAT.", "Reclaimed ",
        "Leaving filesystem unchanged.", "disk.img: ",
    };
    if (line.empty())
        return true;
    for (const char* start : allowed) {
        if (line.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

void ChangeDisk(const std::vector<uint8_t>& image)
{
    drive.image = image;
    FddDiskChanges++;
}

std::vector<uint8_t> MakeVolume(const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string folder = Scratch();
    const std::string image = folder + "/fresh.img";
    Run("rm -rf " + image + " " + folder + "/in && mkdir " + folder + "/in");
    Run("mkfs.fat -C -n TAVRINA " + image + " 1440");
    // One shell for them all, in the order given.
    std::string names;
    for (size_t i = 0; i < files.size(); i++) {
        const std::string in = folder + "/in/" + std::to_string(i);
        WriteFile(in, files[i].second);
        names += " '" + in + "' '::" + files[i].first + "'";
    }
    if (!files.empty())
        Run("set --" + names +
            "; while [ $# -gt 0 ]; do mcopy -i " + image + " \"$1\" \"$2\" || exit 1; shift 2; done");
    const std::string bytes = ReadFile(image);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Verdict Judge(const std::vector<uint8_t>& image)
{
    const std::string folder = Scratch();
    const std::string path = folder + "/disk.img";
    WriteFile(path, std::string(image.begin(), image.end()));
    Verdict verdict;
    int status;
    std::istringstream report(Run("cd " + folder + " && fsck.fat -n disk.img", &status));
    for (std::string line; std::getline(report, line);) {
        if (!IsAllowedLine(line))
            verdict.problems += line + "\n";
    }
    const std::string out = folder + "/out";
    Run("rm -rf " + out + " && mkdir " + out);
    // Without files mcopy finds nothing to copy, which is no failure here.
    Run("mcopy -s -n -i " + path + " '::*' " + out + "/", &status);
    std::istringstream names(Run("ls -A " + out));
    for (std::string name; std::getline(names, name);)
        verdict.files[name] = ReadFile(out + "/" + name);
    return verdict;
}

std::string Pattern(uint32_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>(i * 7 + i / SECTOR * 13 + seed * 101 + 1);
    return bytes;
}

} // namespace sim::fat

using sim::fat::drive;

uint32_t FddDiskChanges;

bool FddCheckDisk()
{
    return drive.diskIn && !drive.cut;
}

uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer)
{
    drive.reads++;
    if (!drive.diskIn || drive.cut || count == 0 || lba + count > sim::fat::DISK_SECTORS)
        return 0;
    std::memcpy(buffer, &drive.image[lba * sim::fat::SECTOR], count * sim::fat::SECTOR);
    return 1;
}

// As the real driver: a disk changed since the requester looked is not
// written; a protected one is not written at all; sectors go in order, so
// a cut leaves the first ones of a command written.
uint32_t FddWriteSectors(uint16_t lba, uint8_t count, const void* buffer, uint32_t diskChanges)
{
    if (count == 0 || lba + count > sim::fat::DISK_SECTORS)
        throw std::logic_error("a write off the disk");
    if (!drive.diskIn || diskChanges != FddDiskChanges)
        return FDD_WRITE_DISK_CHANGED;
    if (drive.cut)
        return FDD_WRITE_FAILED;
    if (drive.writeProtected)
        return FDD_WRITE_PROTECTED;
    drive.writes.emplace_back(lba, count);
    for (uint32_t i = 0; i < count; i++) {
        if (drive.sectorsWritten == drive.writesBeforeCut) {
            drive.cut = true;
            return FDD_WRITE_FAILED;
        }
        std::memcpy(&drive.image[(lba + i) * sim::fat::SECTOR], static_cast<const uint8_t*>(buffer) + i * sim::fat::SECTOR,
                    sim::fat::SECTOR);
        drive.sectorsWritten++;
    }
    return FDD_WRITE_DONE;
}

bool HalReadClock(HalClockTime* time)
{
    *time = {2027, 1, 3, 12, 34, 56};
    return true;
}

namespace sim::fat {

uint32_t Perform(const Operation& operation)
{
    switch (operation.kind) {
    case Operation::DELETE:
        return FsDeleteFile(operation.name.c_str());
    case Operation::RENAME:
        return FsRenameFile(operation.name.c_str(), operation.newName.c_str());
    default:
        break;
    }
    FsNewFile* file;
    const uint32_t created = FsCreateFile(operation.name.c_str(), &file);
    if (created != TV_FILE_DONE)
        return created;
    const uint32_t piece = operation.piece != 0 ? operation.piece : static_cast<uint32_t>(operation.bytes.size());
    for (uint32_t at = 0; at < operation.bytes.size(); at += piece) {
        const uint32_t count = std::min<uint32_t>(piece, static_cast<uint32_t>(operation.bytes.size()) - at);
        if (FsWriteFile(file, operation.bytes.data() + at, count) != count)
            break;
    }
    if (operation.kind == Operation::ABANDON) {
        FsAbandonFile(file);
        return TV_FILE_DONE;
    }
    return FsCommitFile(file);
}

Files After(const Files& before, const Operation& operation)
{
    Files after = before;
    switch (operation.kind) {
    case Operation::CREATE:
        after[operation.name] = operation.bytes;
        break;
    case Operation::DELETE:
        after.erase(operation.name);
        break;
    case Operation::RENAME:
        after.erase(operation.name);
        after[operation.newName] = before.at(operation.name);
        break;
    case Operation::ABANDON:
        break;
    }
    return after;
}

} // namespace sim::fat
