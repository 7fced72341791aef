// The format engine and the print routines built on it.
#include "console/format.h"
#include "console/format_internal.h"

#include "boot/machine.h"
#include "console/console.h"

namespace {

constexpr uint32_t MAX_FIELD_WIDTH = 32;
constexpr uint32_t UNBOUNDED_ROOM = 0xFFFFFFFF;

// The output side of one formatting pass: never more than room bytes,
// one of them kept for the terminator.
struct KrnpOutput {
    char* destination;
    uint32_t room;
    uint32_t stored;

    void Put(char character)
    {
        if (stored + 1 < room)
            destination[stored++] = character;
    }
    void PutString(const char* string)
    {
        // A whole run at once: a %s of a piece of a file is most of a print.
        stored += HalCopyString(destination + stored, string, stored + 1 < room ? room - 1 - stored : 0);
    }
};

void KrnpFormatNumber(KrnpOutput& output, uint32_t value, uint32_t base, bool upperCase, uint32_t width, char fill)
{
    const char* const digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits and fill are stored from the end towards the start.
    char digitArea[MAX_FIELD_WIDTH + 1];
    char* front = &digitArea[MAX_FIELD_WIDTH];
    *front = '\0';
    do {
        *--front = digits[value % base];
        if (width > 0)
            width--;
        value /= base;
    } while (value != 0);
    while (width > 0) {
        *--front = fill;
        width--;
    }
    output.PutString(front);
}

} // namespace

uint32_t KrnpFormatString(char* destination, uint32_t room, const char* format, va_list arguments)
{
    KrnpOutput output{destination, room, 0};
    const char* next = format;
    while (*next != '\0') {
        if (*next != '%') {
            output.Put(*next++);
            continue;
        }
        next++;
        char fill = ' ';
        uint32_t width = 0;
        if (*next == '0')
            fill = '0';
        while (*next >= '0' && *next <= '9') {
            width = width * 10 + static_cast<uint32_t>(*next - '0');
            if (width > MAX_FIELD_WIDTH)
                width = MAX_FIELD_WIDTH;
            next++;
        }
        const char conversion = *next;
        if (conversion == '\0')
            break; // the format ends inside the conversion
        next++;
        switch (conversion) {
        case '%':
            output.Put('%');
            break;
        case 'c':
            output.Put(static_cast<char>(va_arg(arguments, uint32_t)));
            break;
        case 's': {
            const char* string = va_arg(arguments, const char*);
            output.PutString(string != nullptr ? string : "(null)");
            break;
        }
        case 'd':
        case 'i': {
            uint32_t value = va_arg(arguments, uint32_t);
            if (value & 0x80000000u) {
                value = 0u - value;
                output.Put('-');
            }
            KrnpFormatNumber(output, value, 10, false, width, fill);
            break;
        }
        case 'u':
            KrnpFormatNumber(output, va_arg(arguments, uint32_t), 10, false, width, fill);
            break;
        case 'o':
            KrnpFormatNumber(output, va_arg(arguments, uint32_t), 8, false, width, fill);
            break;
        case 'x':
            KrnpFormatNumber(output, va_arg(arguments, uint32_t), 16, false, width, fill);
            break;
        case 'X':
            KrnpFormatNumber(output, va_arg(arguments, uint32_t), 16, true, width, fill);
            break;
        case 'b':
            KrnpFormatNumber(output, va_arg(arguments, uint32_t), 2, false, width, fill);
            break;
        default:
            break; // unknown conversion: dropped, no argument taken
        }
    }
    if (room > 0)
        destination[output.stored++] = '\0';
    return output.stored;
}

uint32_t KrnFormatString(char* destination, const char* format, va_list arguments)
{
    return KrnpFormatString(destination, UNBOUNDED_ROOM, format, arguments);
}

uint32_t KrnVPrintfAt(uint8_t attribute, uint16_t column, uint16_t row, const char* format, va_list arguments)
{
    char buffer[KRN_PRINT_BUFFER_SIZE];
    const uint32_t result = KrnpFormatString(buffer, sizeof buffer, format, arguments);
    KrnPutString(buffer, column, row, attribute);
    return result;
}

extern "C" uint32_t KrnPrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const uint32_t result = KrnVPrintfAt(KRN_DEFAULT_ATTRIBUTE, KRN_AT_CURSOR, KRN_AT_CURSOR, format, arguments);
    va_end(arguments);
    return result;
}
