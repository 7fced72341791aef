// A fixture for the VGA driver's tests: a freshly reset simulated machine
// whose ports the adapter model answers, the adapter as the firmware's text
// mode leaves it, and a guard band of sentinel bytes around the font slots
// seen through 0xB8000: every test also proves that the driver wrote
// nothing outside them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/vga.h"
#include "tests/host/sim/sim_machine.h"
#include "tests/host/sim/vga_adapter.h"

class VgaTest : public ::testing::Test {
protected:
    static constexpr uint32_t TEXT_WINDOW = 0xB8000;
    // 256 slots of 32 bytes in the font plane, seen through the text window.
    static constexpr uint32_t FONT_WINDOW_BYTES = 256 * 32;
    static constexpr uint32_t GUARD_BYTES = 4096;
    static constexpr uint8_t SENTINEL = 0xCC;
    static constexpr uint8_t PLANE_FILL = 0xEE;

    void SetUp() override
    {
        sim::Reset();
        // The firmware's text mode: CRTC 0-7 locked.
        vga.crtc[0x03] = 0x82;
        vga.crtc[0x11] = 0x8E;
        for (uint32_t i = 0; i < 256; i++)
            for (uint32_t c = 0; c < 3; c++)
                vga.dac[i][c] = sim::vga::FirmwareColour(i, c);
        sim::SetPortReader([this](uint16_t port) { return vga.Read(port); });
        sim::SetPortWriter([this](uint16_t port, uint8_t value) { vga.Write(port, value); });
        std::memset(Window() - GUARD_BYTES, SENTINEL, GUARD_BYTES);
        std::memset(Window(), PLANE_FILL, FONT_WINDOW_BYTES);
        std::memset(Window() + FONT_WINDOW_BYTES, SENTINEL, GUARD_BYTES);
    }

    void TearDown() override
    {
        for (uint32_t i = 1; i <= GUARD_BYTES; i++) {
            ASSERT_EQ(Window()[-static_cast<int32_t>(i)], SENTINEL) << "written below 0xB8000";
            ASSERT_EQ(Window()[FONT_WINDOW_BYTES - 1 + i], SENTINEL) << "written past the font slots";
        }
    }

    static uint8_t* Window() { return sim::Memory() + TEXT_WINDOW; }

    // Start-up's call, with the port traffic it causes dropped.
    void Initialize()
    {
        ASSERT_EQ(VgaInitializeDriver(), 1u);
        sim::PortLog().clear();
    }

    // A palette of count entries, each colour different.
    static std::vector<VgaPaletteEntry> SomePalette(uint32_t count)
    {
        std::vector<VgaPaletteEntry> palette(count);
        for (uint32_t i = 0; i < count; i++)
            palette[i] = {static_cast<uint8_t>((i * 7 + 1) & 0x3F), static_cast<uint8_t>((i * 11 + 2) & 0x3F),
                          static_cast<uint8_t>((i * 13 + 3) & 0x3F), 0xA5};
        return palette;
    }

    sim::vga::FakeVga vga;
};
