// The floppy driver's port traffic; see floppy_traffic.h.
#include "tests/host/sim/floppy_traffic.h"

namespace sim::floppy {

Traffic Observed()
{
    Traffic traffic;
    for (const PortAccess& access : sim::PortLog()) {
        if ((access.write || access.port != MSR) && access.port != PIT_COUNTER && access.port != PIT_MODE)
            traffic.push_back(access);
    }
    return traffic;
}

std::vector<uint8_t> DorWrites()
{
    std::vector<uint8_t> values;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write && access.port == DOR)
            values.push_back(access.value);
    }
    return values;
}

Traffic StartTraffic()
{
    Traffic traffic = {W(DOR, 0x10), W(DOR, 0x1C)};
    for (uint8_t drive = 0; drive < 4; drive++)
        traffic = traffic + Traffic{W(DATA, 0x08), R(DATA, static_cast<uint8_t>(0xC0 | drive)), R(DATA, 0x00)};
    return traffic + Traffic{W(CCR, 0x00), W(DATA, 0x03), W(DATA, 0xDF), W(DATA, 0x02)};
}

Traffic SeekCommand(uint8_t cylinder, uint8_t head)
{
    return {W(DATA, 0x0F), W(DATA, static_cast<uint8_t>(head * 4)), W(DATA, cylinder)};
}

Traffic SeekStatus(uint8_t cylinder, uint8_t head)
{
    return {W(DATA, 0x08), R(DATA, static_cast<uint8_t>(0x20 | head << 2)), R(DATA, cylinder)};
}

Traffic Seek(uint8_t cylinder, uint8_t head) { return SeekCommand(cylinder, head) + SeekStatus(cylinder, head); }

Traffic DmaProgramFor(uint8_t mode, uint8_t firstSector, uint8_t sectors)
{
    const uint32_t address = (firstSector - 1u) * SECTOR;
    const uint32_t count = sectors * SECTOR - 1;
    return {
        W(0x0A, 0x06), W(0x0B, mode), W(0x0C, 0x00),
        W(0x04, static_cast<uint8_t>(address)), W(0x04, static_cast<uint8_t>(address >> 8)), W(0x81, 0x00),
        W(0x0C, 0x00), W(0x05, static_cast<uint8_t>(count)), W(0x05, static_cast<uint8_t>(count >> 8)),
        W(0x0A, 0x02),
    };
}

Traffic DmaProgram(uint8_t firstSector) { return DmaProgramFor(0x46, firstSector, static_cast<uint8_t>(19 - firstSector)); }

Traffic ReadCommand(uint8_t cylinder, uint8_t head, uint8_t firstSector)
{
    return {
        W(DATA, 0xE6), W(DATA, static_cast<uint8_t>(head * 4)), W(DATA, cylinder), W(DATA, head), W(DATA, firstSector),
        W(DATA, 0x02), W(DATA, 0x12), W(DATA, 0x1B), W(DATA, 0xFF),
    };
}

Traffic ReadResult(uint8_t cylinder, uint8_t head, uint8_t st0, uint8_t st1, uint8_t st2)
{
    return {R(DATA, st0), R(DATA, st1), R(DATA, st2), R(DATA, cylinder), R(DATA, head), R(DATA, 18), R(DATA, 2)};
}

uint8_t NormalSt0(uint8_t head) { return static_cast<uint8_t>(head != 0 ? 0x24 : 0x00); }

Traffic Read(uint8_t cylinder, uint8_t head, uint8_t firstSector)
{
    return DmaProgram(firstSector) + ReadCommand(cylinder, head, firstSector) +
           ReadResult(cylinder, head, NormalSt0(head));
}

Traffic SenseDriveStatus(uint8_t st3) { return {W(DATA, 0x04), W(DATA, 0x00), R(DATA, st3)}; }

Traffic WriteCommand(uint8_t cylinder, uint8_t head, uint8_t firstSector)
{
    Traffic command = ReadCommand(cylinder, head, firstSector);
    command[0] = W(DATA, 0xC5);
    return command;
}

Traffic Write(uint8_t cylinder, uint8_t head, uint8_t firstSector, uint8_t sectors)
{
    return DmaProgramFor(0x4A, firstSector, sectors) + WriteCommand(cylinder, head, firstSector) +
           ReadResult(cylinder, head, NormalSt0(head));
}

Traffic FirstRequestTo(uint8_t cylinder, uint8_t head)
{
    const Traffic toCylinder = cylinder == 1 ? Traffic{} : Seek(cylinder, head);
    return MOTOR_ON + StartTraffic() + LINE_SET + RECALIBRATE_COMMAND + RECALIBRATE_STATUS + Seek(1, 0) + LINE_CLEAR +
           toCylinder;
}

} // namespace sim::floppy
