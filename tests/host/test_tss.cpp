// Task-state segments and their descriptors.
#include <gtest/gtest.h>

#include "hal/tss.h"
#include "hal/tss_internal.h"
#include "tests/host/task_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TssTest : public TaskTest {};

} // namespace

TEST_F(TssTest, DescriptorBytesForABaseLimitAndBusyFlag)
{
    const uint32_t base = 0x12345678;
    EXPECT_EQ(HalSetTssDescriptor(base, 0x68, YIELD_TSS_SEL, 1), 1u);
    EXPECT_EQ(Descriptor(YIELD_TSS_SEL), (Bytes{0x68, 0x00, 0x78, 0x56, 0x34, 0x8B, 0x00, 0x12}));

    HalSetTssDescriptor(0x00ABCDEF, 0xF1234, TIMER_TSS_SEL, 0);
    // Limit bits 16-19 replace the whole byte 6: byte granularity.
    EXPECT_EQ(Descriptor(TIMER_TSS_SEL), (Bytes{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x0F, 0x00}));
}

TEST_F(TssTest, SelectorPrivilegeBitsAreDropped)
{
    const Bytes before = Descriptor(INITIAL_TSS_SEL);
    HalSetTssDescriptor(0x2000, 0x68, 0x2B, 1);
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), (Bytes{0x68, 0x00, 0x00, 0x20, 0x00, 0x8B, 0x00, 0x00}));
    EXPECT_EQ(Descriptor(INITIAL_TSS_SEL), before);
}

TEST_F(TssTest, BusyBitOnAndOffLeavesTheOtherBytes)
{
    HalSetTssDescriptor(0xCAFE1234, 0x67, THREAD_TSS_SEL, 0);
    const Bytes available = Descriptor(THREAD_TSS_SEL);
    ASSERT_EQ(available[5], 0x89);

    HalSetTssBusy(THREAD_TSS_SEL, 1);
    Bytes busy = available;
    busy[5] = 0x8B;
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), busy);
    HalSetTssBusy(THREAD_TSS_SEL, 7); // any non-zero flag
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), busy);

    HalSetTssBusy(THREAD_TSS_SEL, 0);
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), available);
}

TEST_F(TssTest, TaskLinkSetsTheLinkAndNestedTask)
{
    HalTss tss{};
    tss.eflags = 0x202;
    EXPECT_EQ(HalSetTaskLink(&tss, THREAD_TSS_SEL), 1u);
    EXPECT_EQ(tss.previousTaskLink, 0x28);
    EXPECT_EQ(tss.eflags, 0x4202u);
}

TEST_F(TssTest, IretFrameBelowTheStackPointer)
{
    uint8_t* stack = HalPhysicalPointer(0x300000);
    HalTss tss{};
    tss.esp = Address(stack + 0x100);
    tss.eip = 0xA0A0A0A0;
    tss.cs = 0x0008;
    tss.eflags = 0x00000246;
    EXPECT_EQ(HalpPushIretFrame(&tss), 1u);

    EXPECT_EQ(tss.esp, Address(stack + 0x100 - 12));
    uint32_t frame[3];
    std::memcpy(frame, stack + 0x100 - 12, sizeof frame);
    EXPECT_EQ(frame[0], 0xA0A0A0A0u);
    EXPECT_EQ(frame[1], 0x00000008u);
    EXPECT_EQ(frame[2], 0x00000246u);
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL)[5], 0x8B);
}

TEST_F(TssTest, InitializeTssForKernelAndUserSegments)
{
    uint8_t* stack = HalPhysicalPointer(0x300000);
    HalTss tss;
    std::memset(&tss, 0xEE, sizeof tss);
    sim::SetInterruptsEnabled(false);
    EXPECT_EQ(HalInitializeTss(&tss, 1, 0x21234, Address(stack), 0x10000), 1u);

    EXPECT_EQ(tss.eip, 0x21234u);
    EXPECT_EQ(tss.eflags, 0x202u); // the caller's flags with IF set
    EXPECT_EQ(tss.esp, Address(stack) + 0x10000 - 13);
    EXPECT_EQ(tss.cs, 0x08);
    for (uint16_t selector : {tss.ss, tss.ds, tss.es, tss.fs, tss.gs})
        EXPECT_EQ(selector, 0x10);
    EXPECT_EQ(tss.ss0, 0x10);
    EXPECT_EQ(tss.esp0, 0xFFFFu); // no system-call stack yet
    EXPECT_EQ(tss.previousTaskLink, 0);
    EXPECT_EQ(tss.cr3 | tss.eax | tss.ecx | tss.edx | tss.ebx | tss.ebp | tss.esi | tss.edi, 0u);
    EXPECT_EQ(tss.ldt | tss.trap | tss.ioMapBase | tss.esp1 | tss.ss1 | tss.esp2 | tss.ss2, 0u);
    EXPECT_FALSE(sim::InterruptsEnabled());

    HalInitializeTss(&tss, 0, 0x101000, Address(stack), 0x1000);
    EXPECT_EQ(tss.cs, 0x1B);
    for (uint16_t selector : {tss.ss, tss.ds, tss.es, tss.fs, tss.gs})
        EXPECT_EQ(selector, 0x23);
}
