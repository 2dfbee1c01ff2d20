/*
 * Writes out, in order, the parameter table a host should see, independently of the code that
 * builds it. The table has the global bypass and input gain, then five parameters for each of four
 * bands, then the three crossovers and the global switches, gains and times. It ends with one
 * stereo-placement choice per band, 37 entries in all.
 */
#pragma once

// The parameter table as hosts must see it, written out independently of the code that builds it.

#include <string>
#include <vector>

// One parameter's id, display name, switch flag, range (start, end, interval, skew), default, unit
// label and, for choices only, the option names.
struct ParamSpec
{
    std::string id;
    std::string name;
    bool isSwitch;
    // Skew is 1 for every entry except the three crossover frequencies, which use 0.25.
    float start, end, interval, skew, defaultValue;
    std::string label;
    std::string choices = {};  // a choice's names, comma-separated, by index
};

inline std::vector<ParamSpec> expectedParameters()
{
    std::vector<ParamSpec> v;
    v.push_back ({ "bypass", "Bypass", true, 0, 1, 1, 1, 0, "" });
    v.push_back ({ "inputGain", "Input Gain", false, -24, 24, 0.1f, 1, 0, "dB" });
    // Both arrays are indexed by band: bands gives the id suffix and names the display prefix, so
    // b = 1 yields "threshLowMid" named "LOW-MID Threshold".
    const char* bands[] = { "Low", "LowMid", "HighMid", "High" };
    const char* names[] = { "LOW", "LOW-MID", "HIGH-MID", "HIGH" };

    for (int b = 0; b < 4; ++b)
    {
        const std::string n = names[b], s = bands[b];
        v.push_back ({ "thresh" + s, n + " Threshold", false, -60, 0, 0.1f, 1, 0, "dB" });
        v.push_back ({ "bypass" + s, n + " Bypass", true, 0, 1, 1, 1, 0, "" });
        v.push_back ({ "solo" + s, n + " Solo", true, 0, 1, 1, 1, 0, "" });
        v.push_back ({ "inGain" + s, n + " Input Gain", false, -24, 24, 0.1f, 1, 0, "dB" });
        v.push_back ({ "outGain" + s, n + " Output Gain", false, -24, 24, 0.1f, 1, 0, "dB" });
    }

    v.push_back ({ "freqLow", "Xover Low/Low-Mid", false, 20, 2000, 1, 0.25f, 50, "Hz" });
    v.push_back ({ "freqMid", "Xover Low-Mid/High-Mid", false, 20, 5000, 1, 0.25f, 200, "Hz" });
    v.push_back ({ "freqHigh", "Xover High-Mid/High", false, 20, 20000, 1, 0.25f, 2000, "Hz" });
    v.push_back ({ "mode", "Mode A|B", true, 0, 1, 1, 1, 0, "" });
    v.push_back ({ "autoGain", "Auto Gain", true, 0, 1, 1, 1, 0, "" });
    v.push_back ({ "extSidechain", "External Sidechain", true, 0, 1, 1, 1, 0, "" });
    v.push_back ({ "listenSidechain", "Listen Sidechain", true, 0, 1, 1, 1, 0, "" });
    v.push_back ({ "outputGain", "Output Gain", false, -24, 24, 0.1f, 1, 0, "dB" });
    // Lookahead is the only switch that defaults to on.
    v.push_back ({ "lookahead", "Lookahead", true, 0, 1, 1, 1, 1, "" });
    v.push_back ({ "lookaheadMs", "Lookahead Time", false, 1, 5, 0.01f, 1, 2, "ms" });
    v.push_back ({ "mix", "Mix", false, 0, 100, 0.1f, 1, 100, "%" });

    // Each band's stereo placement: Stereo, Mid, Side, Left or Right, by index.
    for (int b = 0; b < 4; ++b)
        v.push_back ({ std::string ("stereo") + bands[b], std::string (names[b]) + " Stereo", false, 0, 4, 1, 1, 0, "",
                       "Stereo,Mid,Side,Left,Right" });
    return v;
}
