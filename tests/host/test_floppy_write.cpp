// The floppy driver's writes against the model of the controller, DMA
// channel 2 and the drive (sim/floppy_controller.h): the commands and the
// DMA programming, the bytes on the model's disk, the cache kept through
// the writes, the write-protect tab, the drive's times, the retries, a
// changed disk and a power cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"
#include "tests/host/sim/floppy_test.h"
#include "tests/host/sim/floppy_traffic.h"

using namespace sim::floppy;
using sim::Traffic;

namespace {

// What a write puts there: unlike any byte of a disk as the model makes it
// (floppy_controller.h), and unlike from one sector or one write to the next.
std::vector<uint8_t> NewBytes(uint16_t lba, uint32_t count, uint8_t seed = 0)
{
    std::vector<uint8_t> bytes(count * SECTOR);
    for (uint32_t k = 0; k < bytes.size(); k++)
        bytes[k] = static_cast<uint8_t>((lba + k / SECTOR) * 29 + k % SECTOR * 3 + seed * 71 + 0x5A);
    return bytes;
}

// The sectors of a disk as the model made them, before any write.
std::vector<uint8_t> FreshBytes(uint16_t lba, uint32_t count, uint32_t disk = 1)
{
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t at = lba + i;
        for (uint32_t k = 0; k < SECTOR; k++)
            bytes.push_back(SectorByte(at / 36, at % 36 / 18, at % 18 + 1, k, disk));
    }
    return bytes;
}

} // namespace

class FloppyWriteTest : public FloppyTest {
protected:
    // The first request after power-on: it counts the change the line shows
    // then, which every write's requester knows of.
    void Start()
    {
        ASSERT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
        ASSERT_EQ(FddDiskChanges, 1u);
        sim::PortLog().clear();
    }

    static uint32_t WriteAs(uint32_t diskChanges, uint16_t lba, const std::vector<uint8_t>& bytes)
    {
        return FddpTransferSectors(FDD_OPERATION_WRITE, lba, static_cast<uint8_t>(bytes.size() / SECTOR),
                                   const_cast<uint8_t*>(bytes.data()), diskChanges);
    }

    static uint32_t WriteNow(uint16_t lba, const std::vector<uint8_t>& bytes)
    {
        return WriteAs(FddDiskChanges, lba, bytes);
    }

    std::vector<uint8_t> OnDisk(uint16_t lba, uint32_t count, uint32_t disk = 0) const
    {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; i++) {
            const std::vector<uint8_t> sector = fdc.DiskSectorOf(disk != 0 ? disk : fdc.disk, lba + i);
            bytes.insert(bytes.end(), sector.begin(), sector.end());
        }
        return bytes;
    }

    static std::vector<uint8_t> ReadBack(uint16_t lba, uint8_t count)
    {
        std::vector<uint8_t> bytes(count * SECTOR);
        EXPECT_EQ(Transfer(lba, count, bytes.data()), 1u);
        return bytes;
    }

    // "" when every sector the cache claims holds what the disk holds.
    std::string CacheMismatch() const
    {
        if (!FddpDrive.cacheValid)
            return "";
        const uint16_t side = static_cast<uint16_t>(FddpDrive.cacheCylinder * 36 + FddpDrive.cacheHead * 18);
        for (uint32_t r = FddpDrive.cacheFirst; r <= 18; r++) {
            const std::vector<uint8_t> sector = fdc.DiskSector(side + r - 1);
            if (std::memcmp(sim::Memory() + HAL_DMA_BUFFER_ADDRESS + (r - 1) * SECTOR, sector.data(), SECTOR) != 0)
                return "sector " + std::to_string(r) + " of the cached side differs from the disk";
        }
        return "";
    }
};

// ---- The commands ----

TEST_F(FloppyWriteTest, AWriteIsOneWriteDataPerTrackSideFromTheDmaBufferOut)
{
    // After the first request the head stands on cylinder 1.
    const struct {
        const char* name;
        uint16_t lba;
        uint8_t count;
        Traffic traffic; // after the line's look and the tab's
    } cases[] = {
        {"one sector", 40, 1, Write(1, 0, 5, 1)},
        {"to the end of head 0, on into head 1", 52, 4, Write(1, 0, 17, 2) + Write(1, 1, 1, 2)},
        {"on into the next cylinder", 70, 3, Write(1, 1, 17, 2) + Seek(2, 0) + Write(2, 0, 1, 1)},
        {"a whole cylinder", 72, 36, Write(2, 0, 1, 18) + Write(2, 1, 1, 18)},
        {"the last sector of the disk", 2879, 1, Seek(79, 1) + Write(79, 1, 18, 1)},
        {"no sector: the disk is only checked", 100, 0, {}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PortLog().clear();
        const std::vector<uint8_t> bytes = NewBytes(c.lba, c.count);
        const std::vector<uint8_t> before = OnDisk(static_cast<uint16_t>(c.lba - 1), 1);
        const std::vector<uint8_t> after = OnDisk(static_cast<uint16_t>(c.lba + c.count), 1);
        ASSERT_EQ(WriteNow(c.lba, bytes), FDD_WRITE_DONE);
        EXPECT_EQ(Observed(), LINE_CLEAR + SenseDriveStatus(0x28) + c.traffic);
        EXPECT_EQ(OnDisk(c.lba, c.count), bytes);
        EXPECT_EQ(OnDisk(static_cast<uint16_t>(c.lba - 1), 1), before) << "a sector before written";
        if (c.lba + c.count < FDD_TOTAL_SECTORS) {
            EXPECT_EQ(OnDisk(static_cast<uint16_t>(c.lba + c.count), 1), after) << "a sector after written";
        }
    }
    EXPECT_EQ(fdc.log.writes, 8u);
    EXPECT_EQ(FddpDriveCounts.writes, 8u);
    EXPECT_EQ(fdc.log.sectorsWritten, 1u + 4 + 3 + 36 + 1);
    EXPECT_EQ(fdc.log.reads, 0u);
}

// ---- The cache ----

TEST_F(FloppyWriteTest, AReadAfterAWriteGivesTheNewBytesFromTheCacheAndFromTheDisk)
{
    Start();
    ASSERT_EQ(ReadBack(36, 18), FreshBytes(36, 18)); // cylinder 1, head 0 cached
    const std::vector<uint8_t> bytes = NewBytes(40, 3);
    ASSERT_EQ(WriteNow(40, bytes), FDD_WRITE_DONE);
    std::vector<uint8_t> wanted = FreshBytes(36, 18);
    std::copy(bytes.begin(), bytes.end(), wanted.begin() + 4 * SECTOR);

    sim::PortLog().clear();
    EXPECT_EQ(ReadBack(36, 18), wanted);
    EXPECT_EQ(Observed(), LINE_CLEAR) << "served from the cache";

    ASSERT_EQ(ReadBack(400, 1), FreshBytes(400, 1)); // another track side in the buffer
    sim::PortLog().clear();
    EXPECT_EQ(ReadBack(36, 18), wanted);
    EXPECT_EQ(Observed(), LINE_CLEAR + Seek(1, 0) + Read(1, 0, 1)) << "read from the disk";
}

TEST_F(FloppyWriteTest, TheCacheClaimsTheSectorsOfItsSideThatTheDiskHoldsAfterAWrite)
{
    // The cache before (a read of cylinder 1, head 0 from a sector), the
    // write, and what the cache claims after it.
    const struct {
        const char* name;
        uint16_t readLba;
        uint16_t lba;
        uint8_t count;
        bool valid;
        uint8_t head;
        uint8_t first;
    } cases[] = {
        {"within the cached sectors", 36 + 9, 36 + 11, 2, true, 0, 10},
        {"just before them: they join", 36 + 9, 36 + 4, 5, true, 0, 5},
        {"into them from before", 36 + 9, 36 + 2, 10, true, 0, 3},
        {"before them with a gap", 36 + 9, 36 + 1, 3, true, 0, 10},
        {"another side, to its end", 36 + 9, 54 + 15, 3, true, 1, 16},
        {"another side, short of its end", 36 + 9, 54 + 1, 3, false, 0, 0},
        {"the cached side and on into the next", 36 + 9, 36 + 16, 4, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Start();
        ReadBack(c.readLba, 1);
        ASSERT_EQ(WriteNow(c.lba, NewBytes(c.lba, c.count)), FDD_WRITE_DONE);
        EXPECT_EQ(FddpDrive.cacheValid, c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(FddpDrive.cacheCylinder, 1);
            EXPECT_EQ(FddpDrive.cacheHead, c.head);
            EXPECT_EQ(FddpDrive.cacheFirst, c.first);
        }
        EXPECT_EQ(CacheMismatch(), "");
        TearDown();
    }
}

// ---- The write-protect tab ----

TEST_F(FloppyWriteTest, AProtectedDiskIsReportedAtOnceAndNothingChanges)
{
    Start();
    ReadBack(36, 18);
    const FddDriveState cache = FddpDrive;
    const std::vector<uint8_t> buffer(sim::Memory() + HAL_DMA_BUFFER_ADDRESS,
                                      sim::Memory() + HAL_DMA_BUFFER_ADDRESS + TRACK_BYTES);
    fdc.writeProtected = true;
    sim::PortLog().clear();

    EXPECT_EQ(WriteNow(40, NewBytes(40, 3)), FDD_WRITE_PROTECTED);

    EXPECT_EQ(Observed(), LINE_CLEAR + SenseDriveStatus(0x68));
    EXPECT_EQ(fdc.log.writes, 0u);
    EXPECT_EQ(fdc.attempts, 1u) << "not tried again";
    EXPECT_EQ(OnDisk(36, 18), FreshBytes(36, 18));
    EXPECT_EQ(std::memcmp(&FddpDrive, &cache, sizeof cache), 0) << "the cache as it was";
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), sim::Memory() + HAL_DMA_BUFFER_ADDRESS));
    sim::PortLog().clear();
    EXPECT_EQ(ReadBack(36, 18), FreshBytes(36, 18));
    EXPECT_EQ(Observed(), LINE_CLEAR);
}

TEST_F(FloppyWriteTest, NotWritableInTheResultOfWriteDataEndsTheWriteAtOnce)
{
    // The tab seen only by WRITE DATA (a drive whose status lags): ST1's
    // not-writable bit ends the request, and the side's cache, which now
    // holds the refused bytes, is dropped.
    Start();
    ReadBack(36, 18);
    fdc.faults = {.writeSt0 = 0x40, .writeSt1 = 0x02};
    sim::PortLog().clear();

    EXPECT_EQ(WriteNow(40, NewBytes(40, 3)), FDD_WRITE_PROTECTED);

    EXPECT_EQ(Observed(), LINE_CLEAR + SenseDriveStatus(0x28) + DmaProgramFor(0x4A, 5, 3) + WriteCommand(1, 0, 5) +
                              ReadResult(1, 0, 0x40, 0x02));
    EXPECT_EQ(fdc.log.writes, 1u);
    EXPECT_EQ(fdc.attempts, 1u);
    EXPECT_EQ(OnDisk(36, 18), FreshBytes(36, 18));
    EXPECT_EQ(FddpDrive.cacheValid, 0u);
    EXPECT_EQ(ReadBack(36, 18), FreshBytes(36, 18));
}

// ---- The drive's own times ----

TEST_F(FloppyWriteTest, AWriteWaitsForTheMotorToReachSpeed)
{
    fdc.usPerAccess = 10;
    Start(); // the motor on since its first access
    ASSERT_LT(fdc.Now(), SPIN_UP_US);
    const std::vector<uint8_t> bytes = NewBytes(40, 2);
    ASSERT_EQ(WriteNow(40, bytes), FDD_WRITE_DONE);
    EXPECT_GE(fdc.Now(), SPIN_UP_US);
    EXPECT_EQ(fdc.log.writesBeforeSpeed, 0u);
    EXPECT_EQ(fdc.log.failedWrites, 0u);
    EXPECT_EQ(fdc.log.writes, 1u);
    EXPECT_EQ(OnDisk(40, 2), bytes);
}

TEST_F(FloppyWriteTest, TheHeadSettlesAfterEveryStepBeforeItWrites)
{
    fdc.usPerAccess = 10;
    fdc.MotorAlreadyTurning();
    Start();
    const uint16_t lbas[] = {0, 36, 37, 72, 2879, 18, 1000, 1001, 1036, 500};
    for (uint16_t lba : lbas) {
        const std::vector<uint8_t> bytes = NewBytes(lba, 1);
        ASSERT_EQ(WriteNow(lba, bytes), FDD_WRITE_DONE) << lba;
        EXPECT_EQ(OnDisk(lba, 1), bytes) << lba;
    }
    EXPECT_EQ(fdc.log.writesWhileSettling, 0u);
    EXPECT_EQ(fdc.log.failedWrites, 0u);
    EXPECT_EQ(fdc.log.writes, 10u);
}

// ---- Failures and retries ----

namespace {

struct WriteFailureCase {
    const char* name;
    Faults faults;
    uint32_t writesPerAttempt;
    bool commits; // the failed attempt's write still reached the disk
};

const WriteFailureCase WRITE_FAILURE_CASES[] = {
    {"abnormal end of the write", {.writeSt0 = 0x40}, 1, false},
    {"data CRC error", {.writeSt0 = 0x40, .writeSt1 = 0x20}, 1, false},
    {"overrun", {.writeSt0 = 0x40, .writeSt1 = 0x10}, 1, false},
    {"seek to the wrong cylinder", {.seekMiss = 1}, 0, false},
    {"no interrupt after WRITE DATA", {.silent = Step::Write}, 1, true},
    {"result phase never ready", {.stuckAfter = Step::Write}, 1, true},
};

} // namespace

TEST_F(FloppyWriteTest, AFailedWriteIsTriedAgainAndFailsAfterFiveAttempts)
{
    for (const WriteFailureCase& c : WRITE_FAILURE_CASES) {
        for (uint32_t faultyAttempts : {1u, 99u}) {
            SCOPED_TRACE(std::string(c.name) + (faultyAttempts == 1 ? ", first attempt" : ", every attempt"));
            SetUp();
            Start();
            ReadBack(4 * 36 + 18, 18); // a step from the write's cylinder
            fdc.faults = c.faults;
            fdc.faults.attempts = fdc.attempts + faultyAttempts - 1;
            const uint32_t attemptsBefore = fdc.attempts;
            const std::vector<uint8_t> bytes = NewBytes(5 * 36 + 18 + 3, 2);
            if (faultyAttempts == 1) {
                EXPECT_EQ(WriteNow(5 * 36 + 18 + 3, bytes), FDD_WRITE_DONE);
                EXPECT_EQ(fdc.attempts - attemptsBefore, 1u) << "one reset, for the second attempt";
                EXPECT_EQ(fdc.log.writes, c.writesPerAttempt + 1);
                EXPECT_EQ(OnDisk(5 * 36 + 18 + 3, 2), bytes);
            } else {
                EXPECT_EQ(WriteNow(5 * 36 + 18 + 3, bytes), FDD_WRITE_FAILED);
                EXPECT_EQ(fdc.attempts - attemptsBefore, 4u) << "five attempts, four from a reset";
                EXPECT_EQ(fdc.log.writes, 5 * c.writesPerAttempt);
                EXPECT_EQ(OnDisk(5 * 36 + 18 + 3, 2) == bytes, c.commits);
                EXPECT_EQ(FddpDrive.cacheValid, 0u);
            }
            EXPECT_EQ(CacheMismatch(), "");
            TearDown();
        }
    }
}

// ---- Another disk ----

TEST_F(FloppyWriteTest, AWriteMeantForAnotherDiskIsRefusedAndWritesNothing)
{
    const struct {
        const char* name;
        void (*change)(FakeController& fdc);
        uint32_t changes; // FddDiskChanges after the refused write
    } cases[] = {
        {"swapped", [](FakeController& fdc) { fdc.SwapDisk(2); }, 2},
        {"taken out", [](FakeController& fdc) { fdc.EjectDisk(); }, 2},
        {"swapped and seen by a check before the write",
         [](FakeController& fdc) {
             fdc.SwapDisk(2);
             ASSERT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Start();
        ReadBack(36, 18);
        const uint32_t known = FddDiskChanges;
        c.change(fdc);
        EXPECT_EQ(WriteAs(known, 40, NewBytes(40, 2)), FDD_WRITE_DISK_CHANGED);
        EXPECT_EQ(fdc.log.writes, 0u);
        EXPECT_EQ(fdc.log.sectorsWritten, 0u);
        EXPECT_EQ(FddDiskChanges, c.changes);
        EXPECT_EQ(OnDisk(36, 18, 1), FreshBytes(36, 18, 1));
        EXPECT_EQ(OnDisk(36, 18, 2), FreshBytes(36, 18, 2));
        TearDown();
    }
}

TEST_F(FloppyWriteTest, AfterAChangeAWriteThatKnowsOfItGoesToTheNewDisk)
{
    Start();
    fdc.SwapDisk(2);
    ASSERT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
    ASSERT_EQ(FddDiskChanges, 2u);
    const std::vector<uint8_t> bytes = NewBytes(40, 2);
    EXPECT_EQ(WriteAs(2, 40, bytes), FDD_WRITE_DONE);
    EXPECT_EQ(OnDisk(40, 2, 2), bytes);
    EXPECT_EQ(OnDisk(40, 2, 1), FreshBytes(40, 2, 1));
}

// ---- A power cut ----

TEST_F(FloppyWriteTest, APowerCutAfterNSectorsLeavesExactlyTheFirstNOnTheDisk)
{
    // Six sectors over two track sides: sectors 17 and 18 of head 0, 1 to 4
    // of head 1; a cut after each of them and before the first.
    const uint16_t lba = 36 + 16;
    const std::vector<uint8_t> bytes = NewBytes(lba, 6);
    for (uint32_t cut = 0; cut <= 6; cut++) {
        SCOPED_TRACE("cut after " + std::to_string(cut));
        SetUp();
        Start();
        fdc.sectorsBeforePowerCut = cut;
        (void)WriteNow(lba, bytes); // the machine is off: nobody sees the result
        std::vector<uint8_t> wanted = FreshBytes(lba - 1, 8);
        std::copy(bytes.begin(), bytes.begin() + cut * SECTOR, wanted.begin() + SECTOR);
        EXPECT_EQ(OnDisk(lba - 1, 8), wanted);
        EXPECT_EQ(fdc.log.sectorsWritten, cut);
        TearDown();
    }
}
