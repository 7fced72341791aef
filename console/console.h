// The text console: all text output of the system goes to the 80x25 colour
// text buffer through these routines.
#pragma once

#include <stdint.h>

constexpr uint32_t KRN_SCREEN_COLUMNS = 80;
constexpr uint32_t KRN_SCREEN_ROWS = 25;
constexpr uint8_t KRN_DEFAULT_ATTRIBUTE = 0x07;
// The (column, row) pair that means "at the cursor".
constexpr uint16_t KRN_AT_CURSOR = 0xFFFF;

void KrnClearScreen();
void KrnSetCursorPos(uint16_t column, uint16_t row);
void KrnGetCursorPos(uint8_t* column, uint8_t* row);
uint32_t KrnPutString(const char* string, uint16_t column, uint16_t row, uint8_t attribute);
uint32_t KrnPrintString(const char* string);
uint32_t KrnPrintStringAt(const char* string, uint16_t column, uint16_t row);
uint32_t KrnPrintStringAttr(const char* string, uint8_t attribute);

