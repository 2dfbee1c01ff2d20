#pragma once

/** The longest lookahead the engine offers. Every delay line is sized for it, so moving the
    lookahead never allocates; the Lookahead Time parameter ends here. */
inline constexpr double maxLookaheadSeconds = 0.005;
