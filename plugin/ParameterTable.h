#pragma once

// Every parameter of the plug-in, once. One row each: the host's layout, the processor's handles and
// per-block read, the window's attachments, the preset and --set parsers, the saved state's defaults
// and the documentation tables are all derived from this list.
//
// The order is the order hosts list the parameters, and the IDs are what sessions, presets and
// automation store (a VST3 host knows each parameter by a hash of its ID): neither ever changes. A
// new parameter is a new row at the end, plus the code that uses its value.
//
// Plain C++, no JUCE, so the tools that only host the built plug-in (the benchmark) can name its
// parameters from here too.

#include "dsp/Lookahead.h"

#include <array>
#include <cstring>

namespace tarnwick
{
    enum class ParameterKind
    {
        number,  // a value in its unit, on a range with a step and a skew
        toggle,  // off (0) or on (1); read as on above 0.5
        choice   // one of the names in `choices`, by its index (0 to count - 1)
    };

    /** The stereo placements' names (dsp/StereoPlacement.h), in index order, and the short ones the
        window's buttons show. */
    inline constexpr int numStereoPlacements = 5;
    inline constexpr const char* stereoPlacementNames[numStereoPlacements] = { "Stereo", "Mid", "Side", "Left", "Right" };
    inline constexpr const char* stereoPlacementShortNames[numStereoPlacements] = { "ST", "M", "S", "L", "R" };

    struct ParameterDescriptor
    {
        const char* id;    // what sessions and presets store
        const char* name;  // what hosts show
        ParameterKind kind;
        const char* unit;  // "dB", "Hz", "ms", "%", or "" for a toggle
        float start, end, interval, skew, defaultValue;
        int band;          // 0 (LOW) to 3 (HIGH) for a band's own parameter, else -1

        constexpr bool isToggle() const noexcept { return kind == ParameterKind::toggle; }
        constexpr bool isChoice() const noexcept { return kind == ParameterKind::choice; }

        /** A choice's names, in index order (end + 1 of them); nullptr for the other kinds. */
        constexpr const char* const* choices() const noexcept { return choiceNames; }

        const char* const* choiceNames = nullptr;
    };

    constexpr int numBands = 4, numCrossovers = 3;
    constexpr float maxLookaheadMs = (float) (maxLookaheadSeconds * 1000.0);

    /** The bands as the window and the hosts name them; a band's own parameters carry its name. */
    inline constexpr const char* bandNames[numBands] = { "LOW", "LOW-MID", "HIGH-MID", "HIGH" };

    // id, display name, kind, unit, start, end, step, skew, default, band
#define TARNWICK_PARAMETERS(X)                                                                                       \
    X (bypass,          "Bypass",                 toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    -1)   \
    X (inputGain,       "Input Gain",             number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    -1)   \
    X (threshLow,       "LOW Threshold",          number, "dB", -60.0f, 0.0f,           0.1f,  1.0f,  0.0f,    0)    \
    X (bypassLow,       "LOW Bypass",             toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    0)    \
    X (soloLow,         "LOW Solo",               toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    0)    \
    X (inGainLow,       "LOW Input Gain",         number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    0)    \
    X (outGainLow,      "LOW Output Gain",        number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    0)    \
    X (threshLowMid,    "LOW-MID Threshold",      number, "dB", -60.0f, 0.0f,           0.1f,  1.0f,  0.0f,    1)    \
    X (bypassLowMid,    "LOW-MID Bypass",         toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    1)    \
    X (soloLowMid,      "LOW-MID Solo",           toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    1)    \
    X (inGainLowMid,    "LOW-MID Input Gain",     number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    1)    \
    X (outGainLowMid,   "LOW-MID Output Gain",    number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    1)    \
    X (threshHighMid,   "HIGH-MID Threshold",     number, "dB", -60.0f, 0.0f,           0.1f,  1.0f,  0.0f,    2)    \
    X (bypassHighMid,   "HIGH-MID Bypass",        toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    2)    \
    X (soloHighMid,     "HIGH-MID Solo",          toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    2)    \
    X (inGainHighMid,   "HIGH-MID Input Gain",    number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    2)    \
    X (outGainHighMid,  "HIGH-MID Output Gain",   number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    2)    \
    X (threshHigh,      "HIGH Threshold",         number, "dB", -60.0f, 0.0f,           0.1f,  1.0f,  0.0f,    3)    \
    X (bypassHigh,      "HIGH Bypass",            toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    3)    \
    X (soloHigh,        "HIGH Solo",              toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    3)    \
    X (inGainHigh,      "HIGH Input Gain",        number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    3)    \
    X (outGainHigh,     "HIGH Output Gain",       number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    3)    \
    X (freqLow,         "Xover Low/Low-Mid",      number, "Hz", 20.0f,  2000.0f,        1.0f,  0.25f, 50.0f,   -1)   \
    X (freqMid,         "Xover Low-Mid/High-Mid", number, "Hz", 20.0f,  5000.0f,        1.0f,  0.25f, 200.0f,  -1)   \
    X (freqHigh,        "Xover High-Mid/High",    number, "Hz", 20.0f,  20000.0f,       1.0f,  0.25f, 2000.0f, -1)   \
    X (mode,            "Mode A|B",               toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    -1)   \
    X (autoGain,        "Auto Gain",              toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    -1)   \
    X (extSidechain,    "External Sidechain",     toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    -1)   \
    X (listenSidechain, "Listen Sidechain",       toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  0.0f,    -1)   \
    X (outputGain,      "Output Gain",            number, "dB", -24.0f, 24.0f,          0.1f,  1.0f,  0.0f,    -1)   \
    X (lookahead,       "Lookahead",              toggle, "",   0.0f,   1.0f,           1.0f,  1.0f,  1.0f,    -1)   \
    X (lookaheadMs,     "Lookahead Time",         number, "ms", 1.0f,   maxLookaheadMs, 0.01f, 1.0f,  2.0f,    -1)   \
    X (mix,             "Mix",                    number, "%",  0.0f,   100.0f,         0.1f,  1.0f,  100.0f,  -1)   \
    X (stereoLow,       "LOW Stereo",             choice, "",   0.0f,   4.0f,           1.0f,  1.0f,  0.0f,    0)    \
    X (stereoLowMid,    "LOW-MID Stereo",         choice, "",   0.0f,   4.0f,           1.0f,  1.0f,  0.0f,    1)    \
    X (stereoHighMid,   "HIGH-MID Stereo",        choice, "",   0.0f,   4.0f,           1.0f,  1.0f,  0.0f,    2)    \
    X (stereoHigh,      "HIGH Stereo",            choice, "",   0.0f,   4.0f,           1.0f,  1.0f,  0.0f,    3)

    /** Parameters by position, in host order: param::threshLow, param::mix, param::count. */
    namespace param
    {
#define TARNWICK_PARAMETER_INDEX(code, ...) code,
        enum Index : int
        {
            TARNWICK_PARAMETERS (TARNWICK_PARAMETER_INDEX)
            count
        };
#undef TARNWICK_PARAMETER_INDEX

        constexpr int perBand = threshLowMid - threshLow;  // each band's five, in the same order

        /** The same parameter of another band: ofBand (threshLow, 2) is threshHighMid. */
        constexpr Index ofBand (Index lowBandParameter, int band) noexcept
        {
            return Index (lowBandParameter + band * perBand);
        }

        /** A band's stereo placement: stereoLow + band. */
        constexpr Index stereoOf (int band) noexcept { return Index (stereoLow + band); }

        /** Crossover k (0 = lowest): freqLow, freqMid, freqHigh. */
        constexpr Index crossover (int k) noexcept { return Index (freqLow + k); }
    } // namespace param

#define TARNWICK_PARAMETER_ROW(code, name, kind, unit, start, end, interval, skew, defaultValue, band) \
    ParameterDescriptor { #code, name, ParameterKind::kind, unit, start, end, interval, skew, defaultValue, band, \
                          ParameterKind::kind == ParameterKind::choice ? stereoPlacementNames : nullptr },

    /** The table itself, indexed by param::Index. */
    inline constexpr std::array<ParameterDescriptor, param::count> parameterTable { { TARNWICK_PARAMETERS (TARNWICK_PARAMETER_ROW) } };

#undef TARNWICK_PARAMETER_ROW

    constexpr const ParameterDescriptor& parameter (param::Index i) noexcept { return parameterTable[(size_t) i]; }

    /** The row with this ID, or nullptr: IDs from outside (a preset, a command line) meet this first. */
    inline const ParameterDescriptor* findParameter (const char* id) noexcept
    {
        for (const auto& p : parameterTable)
            if (std::strcmp (p.id, id) == 0)
                return &p;
        return nullptr;
    }

    // The per-band rows repeat band by band, so ofBand() finds each band's own, and each is named
    // after its band.
    static_assert ([] {
        for (int b = 0; b < numBands; ++b)
            for (int k = 0; k < param::perBand; ++k)
            {
                const auto& low = parameterTable[(size_t) (param::threshLow + k)];
                const auto& row = parameterTable[(size_t) (param::threshLow + b * param::perBand + k)];
                if (row.band != b || row.kind != low.kind || row.start != low.start || row.end != low.end)
                    return false;
                int c = 0;
                for (; bandNames[b][c] != 0; ++c)
                    if (row.name[c] != bandNames[b][c])
                        return false;
                if (row.name[c] != ' ')
                    return false;
            }
        return true;
    }());

    // The placements: one per band, after every other parameter, each named after its band.
    static_assert ([] {
        for (int b = 0; b < numBands; ++b)
        {
            const auto& row = parameterTable[(size_t) param::stereoOf (b)];
            if (row.band != b || ! row.isChoice() || row.end + 1.0f != (float) numStereoPlacements || row.choices() != stereoPlacementNames)
                return false;
        }
        return param::stereoHigh + 1 == param::count;
    }());
} // namespace tarnwick
