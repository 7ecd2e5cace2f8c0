/*
 * Names spreadsheet columns in Excel's letter form.
 */
#include "bulk/sheet_table.h"

namespace bulk {

std::string ColumnLetters(std::size_t column) {
    std::string letters;
    // Bijective base 26: column 27 gives n 28 and the letter B, then n 1 and A, so AB.
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

}  // namespace bulk
