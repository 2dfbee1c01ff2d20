#pragma once

// The built-in demo: the synthesised phrase, what Tarnwick makes of it and a picture of both.

#include "CommandLine.h"

namespace tarnwick_render
{
    int runDemo (const Options&);
} // namespace tarnwick_render
