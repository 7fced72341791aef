// The machine layer on the real processor.
#include "boot/machine.h"

extern "C" uint8_t HalReadPortByte(uint32_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(static_cast<uint16_t>(port)));
    return value;
}

extern "C" void HalWritePortByte(uint32_t port, uint32_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(static_cast<uint8_t>(value)), "Nd"(static_cast<uint16_t>(port)));
}

uint32_t HalSaveFlagsAndDisable()
{
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void HalRestoreFlags(uint32_t flags)
{
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
}

uint8_t* HalPhysicalPointer(uint32_t address)
{
    // No paging: a physical address is the linear address is the pointer.
    return reinterpret_cast<uint8_t*>(address);
}

uint32_t HalReadPhysicalDword(uint32_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

void HalWritePhysicalDword(uint32_t address, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

// Each with CLD: the string instructions must count up, whatever flags a
// caller in assembly or a program left.
void HalCopyDwords(void* destination, const void* source, uint32_t count)
{
    asm volatile("cld\n\trep movsl" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
}

void HalFillDwords(void* destination, uint32_t value, uint32_t count)
{
    asm volatile("cld\n\trep stosl" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
}

uint32_t HalCountEqualDwords(const void* first, const void* second, uint32_t count)
{
    // REPE CMPSL stops past the first pair that differs, or after the last
    // pair with ZF telling whether it differed; the CMPL sets ZF for a
    // count of zero, which compares nothing.
    uint32_t left = count;
    bool differs;
    asm volatile("cld\n\tcmpl %%ecx, %%ecx\n\trepe cmpsl"
                 : "+S"(first), "+D"(second), "+c"(left), "=@ccnz"(differs)
                 :
                 : "memory");
    return count - left - (differs ? 1 : 0);
}

uint32_t HalCopyString(char* destination, const char* source, uint32_t limit)
{
    // REPNE SCASB stops past the terminator, or after limit bytes with ZF
    // telling whether the last was the terminator. A limit of zero scans
    // nothing and would leave ZF as it was. Then REP MOVSB copies.
    if (limit == 0)
        return 0;
    const char* end = source;
    uint32_t left = limit;
    bool found;
    asm volatile("cld\n\trepne scasb"
                 : "+D"(end), "+c"(left), "=@ccz"(found)
                 : "a"(0)
                 : "memory");
    uint32_t count = limit - left - (found ? 1 : 0);
    const uint32_t length = count;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return length;
}

void HalLoadIDT(const void* pseudoDescriptor)
{
    asm volatile("lidt (%0)" : : "r"(pseudoDescriptor) : "memory");
}

uint32_t HalReadFlags()
{
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return flags;
}

void HalDisableInterrupts()
{
    asm volatile("cli" : : : "memory");
}

void HalLoadTaskRegister(uint16_t selector)
{
    asm volatile("ltr %0" : : "r"(selector) : "memory");
}

void HalReturnFromTask()
{
    // Everything the task keeps lives in its registers and on its stack,
    // which the processor saves in its TSS at this IRET.
    asm volatile("iret" : : : "memory", "cc");
}

void HalRaiseYieldInterrupt()
{
    // The "memory" clobber makes the compiler re-read shared data after the
    // task switch that this interrupt performs.
    asm volatile("int $0x30" : : : "memory");
}

void HalEnableInterruptsAndHalt()
{
    asm volatile("sti\n\thlt" : : : "memory");
}

void HalSpinForever()
{
    for (;;)
        asm volatile("" : : : "memory");
}
