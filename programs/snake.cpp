// SNAKE: steer a snake to the food; it grows with every bite, and the game
// ends when it runs into the wall or itself. The arrow keys steer it, and
// so do the letters W A S D or I J K L; Q or Esc ends the game. The best
// score so far is kept on the disk, in SNAKE.TOP (its digits and CR LF).
#include "writer.h"

namespace {

// The playing field inside the wall: row 0 is the score line, rows 1 and
// 24 and columns 0 and 79 are the wall.
constexpr uint8_t FIRST_COLUMN = 1;
constexpr uint8_t LAST_COLUMN = TV_SCREEN_COLUMNS - 2;
constexpr uint8_t FIRST_ROW = 2;
constexpr uint8_t LAST_ROW = TV_SCREEN_ROWS - 2;
constexpr uint32_t LONGEST = (LAST_COLUMN - FIRST_COLUMN + 1) * (LAST_ROW - FIRST_ROW + 1);

constexpr uint8_t WALL = TvAttribute(TV_LIGHT_BLUE, TV_BLUE);
constexpr uint8_t SNAKE = TvAttribute(TV_LIGHT_GREEN, TV_BLACK);
constexpr uint8_t FOOD = TvAttribute(TV_YELLOW, TV_BLACK);
constexpr uint8_t TITLE = TvAttribute(TV_WHITE, TV_BLACK);

const char* const BEST_FILE = "SNAKE.TOP";
// More than the digits of the longest snake: a longer number is read far
// enough to be refused.
constexpr uint32_t BEST_DIGITS = 8;

struct Cell {
    uint8_t column;
    uint8_t row;
};

struct Direction {
    int8_t columns;
    int8_t rows;
};

constexpr Direction UP = {0, -1};
constexpr Direction DOWN = {0, 1};
constexpr Direction LEFT = {-1, 0};
constexpr Direction RIGHT = {1, 0};

// Zero-initialised data: the start code clears it before main runs.
bool occupied[TV_SCREEN_ROWS][TV_SCREEN_COLUMNS];
Cell body[LONGEST]; // a ring: the head at headIndex, the tail length - 1 places before it
uint32_t headIndex;
uint32_t length;
Cell food;
uint32_t score;
uint32_t best; // the best score before this game
uint32_t randomState;

void Put(Cell cell, const char* text, uint8_t attribute)
{
    TvPrintAtAttr(cell.column, cell.row, text, attribute);
}

uint32_t Random(uint32_t range)
{
    randomState = randomState * 1103515245u + 12345u;
    return (randomState >> 16) % range;
}

// Row 25 lies just below the screen: the cursor there is not shown.
void HideCursor()
{
    TvPrintAt(0, TV_SCREEN_ROWS, "");
}

void PlaceFood()
{
    do {
        food.column = static_cast<uint8_t>(FIRST_COLUMN + Random(LAST_COLUMN - FIRST_COLUMN + 1));
        food.row = static_cast<uint8_t>(FIRST_ROW + Random(LAST_ROW - FIRST_ROW + 1));
    } while (occupied[food.row][food.column]);
    Put(food, "*", FOOD);
}

// The best score kept on the disk; 0 when there is none, or when the file
// starts with no score a game can reach (no number, or more bites than the
// field has cells).
uint32_t ReadBest()
{
    const TvFileHandle file = TvOpenFile(BEST_FILE);
    if (file == 0)
        return 0;
    char digits[BEST_DIGITS];
    const uint32_t count = TvReadFile(file, digits, BEST_DIGITS);
    TvCloseFile(file);
    uint32_t value = 0;
    for (uint32_t i = 0; i < count && digits[i] >= '0' && digits[i] <= '9'; i++) {
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
        if (value > LONGEST)
            return 0;
    }
    return value;
}

// Keeps a score that beat the best on the disk. A disk that does not take
// it is told on the wall below the field, in the wall's own colours, and
// the game goes on as before.
void SaveBest()
{
    TvText line = {};
    TvAppendDecimal(line, score);
    TvAppend(line, "\r\n");
    const uint32_t result = WriteWholeFile(BEST_FILE, [&line](TvFileHandle file) {
        return WriteAll(file, line.characters, line.length);
    });
    if (result == TV_FILE_DONE)
        return;
    TvText note = {};
    TvAppend(note, " Best score not kept: ");
    TvAppend(note, FileResultText(result));
    TvAppend(note, " ");
    TvPrintAtAttr(2, LAST_ROW + 1, note.characters, WALL);
}

// The score, and the best beside it: once beaten, the best is this game's.
void ShowScore()
{
    TvText line = {};
    TvAppend(line, "Best ");
    TvAppendDecimal(line, score > best ? score : best, 4);
    TvAppend(line, "  Score ");
    TvAppendDecimal(line, score, 4);
    TvPrintAtAttr(58, 0, line.characters, TITLE); // the spinner keeps column 79
}

void DrawField()
{
    TvClearScreen();
    TvPrintAtAttr(0, 0, "SNAKE  steer: arrows, W A S D or I J K L  quit: Q or Esc", TITLE);
    ShowScore();
    TvText wall = {};
    for (uint32_t i = 0; i < TV_SCREEN_COLUMNS; i++)
        TvAppendCharacter(wall, ' ');
    TvPrintAtAttr(0, FIRST_ROW - 1, wall.characters, WALL);
    TvPrintAtAttr(0, LAST_ROW + 1, wall.characters, WALL);
    for (uint8_t row = FIRST_ROW; row <= LAST_ROW; row++) {
        Put({0, row}, " ", WALL);
        Put({LAST_COLUMN + 1, row}, " ", WALL);
    }
}

void StartSnake()
{
    const uint8_t row = (FIRST_ROW + LAST_ROW) / 2;
    length = 0;
    for (uint8_t column = 10; column < 13; column++) {
        headIndex = length++;
        body[headIndex] = {column, row};
        occupied[row][column] = true;
        Put(body[headIndex], column == 12 ? "O" : "o", SNAKE);
    }
}

// The direction a key asks for, or false for a key that steers nothing.
bool Steer(uint32_t key, Direction& direction)
{
    switch (key) {
    case TV_KEY_UP: direction = UP; return true;
    case TV_KEY_DOWN: direction = DOWN; return true;
    case TV_KEY_LEFT: direction = LEFT; return true;
    case TV_KEY_RIGHT: direction = RIGHT; return true;
    default: break;
    }
    if (key >> 8 != TV_KEY_KIND_CHARACTER)
        return false;
    switch (key | 0x20) { // either case
    case 'w': case 'i': direction = UP; return true;
    case 's': case 'k': direction = DOWN; return true;
    case 'a': case 'j': direction = LEFT; return true;
    case 'd': case 'l': direction = RIGHT; return true;
    default: return false;
    }
}

bool IsQuit(uint32_t key)
{
    return key == TV_KEY_ESC || key == 'q' || key == 'Q';
}

// One step forward; false when the snake hits something.
bool Move(Direction direction)
{
    const Cell head = body[headIndex];
    const Cell next = {static_cast<uint8_t>(head.column + direction.columns),
                       static_cast<uint8_t>(head.row + direction.rows)};
    if (next.column < FIRST_COLUMN || next.column > LAST_COLUMN || next.row < FIRST_ROW || next.row > LAST_ROW)
        return false;
    const bool eats = next.column == food.column && next.row == food.row;
    if (!eats) {
        // The tail moves on first, so the head may take its cell.
        const Cell tail = body[(headIndex + LONGEST - (length - 1)) % LONGEST];
        occupied[tail.row][tail.column] = false;
        Put(tail, " ", SNAKE);
        length--;
    }
    if (occupied[next.row][next.column])
        return false;
    Put(head, "o", SNAKE);
    headIndex = (headIndex + 1) % LONGEST;
    body[headIndex] = next;
    length++;
    occupied[next.row][next.column] = true;
    Put(next, "O", SNAKE);
    if (eats) {
        score++;
        ShowScore();
        if (length < LONGEST)
            PlaceFood();
    }
    return true;
}

} // namespace

int main()
{
    randomState = TvGetTicks();
    best = ReadBest();
    DrawField();
    StartSnake();
    PlaceFood();
    TvDrainKeys();

    Direction moving = RIGHT;
    bool quit = false;
    while (!quit) {
        // Turning back onto the snake's own neck is not a move.
        Direction next = moving;
        for (uint32_t key = TvReadKey(); key != TV_NO_KEY; key = TvReadKey()) {
            Direction asked;
            if (IsQuit(key))
                quit = true;
            else if (Steer(key, asked) && (asked.columns != -moving.columns || asked.rows != -moving.rows))
                next = asked;
        }
        if (quit || !Move(next))
            break;
        moving = next;
        HideCursor();
        TvSleep(score < 30 ? 150 - 3 * score : 60);
    }

    // The keys of the game go before the box shows: an Enter pressed once
    // it is there counts, even while the best score is being written.
    TvDrainKeys();
    TvPrintAtAttr(24, 12, " Game over. Press Enter. ", TvAttribute(TV_WHITE, TV_RED));
    if (score > best)
        SaveBest();
    HideCursor();
    while (TvWaitForKey() != TV_KEY_ENTER) {
    }
    TvClearScreen();
    TvText line = {};
    TvAppend(line, "SNAKE: ");
    TvAppendDecimal(line, score);
    TvAppend(line, score == 1 ? " bite.\r\n" : " bites.\r\n");
    TvPrint(line.characters);
    return 0;
}
