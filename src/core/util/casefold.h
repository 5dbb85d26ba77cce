// Unicode simple case folding and width folding of single code points, for name ordering.
#pragma once

#include <cstdint>

namespace tamsel::detail {

/// The simple case folding of a code point (Unicode CaseFolding statuses C and S);
/// the code point itself when it has none.
char32_t SimpleCaseFold(char32_t c);

/// Full-width ASCII forms and full-width signs as their ordinary forms (Ａ → A, U+3000 → space).
char32_t FoldWidth(char32_t c);

}  // namespace tamsel::detail
