#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tarnwick_tools
{
    StereoSamples makeDemoPhrase (double fs, double seconds)
    {
        const int n = std::max (0, (int) std::lround (seconds * fs));
        StereoSamples out;
        out.left.assign ((size_t) n, 0.0f);
        out.right.assign ((size_t) n, 0.0f);

        const double bpm = 120.0;
        const double beat = 60.0 / bpm;
        const double twoPi = 2.0 * 3.141592653589793238;
        std::mt19937 rng (1234);
        std::uniform_real_distribution<double> white (-1.0, 1.0);

        // Bass line (MIDI notes per beat) and pad chords (per bar).
        const int bassNotes[] = { 36, 36, 43, 41, 36, 36, 39, 43 };
        const int padChords[][3] = { { 60, 63, 67 }, { 58, 62, 65 }, { 56, 60, 63 }, { 55, 59, 62 } };
        auto hz = [] (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); };

        double bassPhase = 0.0, padPhase[3] = { 0.0, 0.0, 0.0 }, hatState = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double t = i / fs;
            const double beatPos = std::fmod (t, beat) / beat;
            const int beatIndex = (int) (t / beat);
            const int bar = beatIndex / 4;

            // Loud sections at the start and end, a quiet breakdown in the middle.
            const bool quiet = t >= seconds * 0.4 && t < seconds * 0.7;
            const double sectionGain = quiet ? 0.18 : 1.0;

            // Kick: a pitch-swept sine on every beat (silent in the breakdown).
            double kick = 0.0;
            if (! quiet)
            {
                const double kt = beatPos * beat;
                const double f = 45.0 + 110.0 * std::exp (-kt * 30.0);
                kick = 0.9 * std::sin (twoPi * f * kt) * std::exp (-kt * 7.0);
            }

            // Bass: a saw-ish tone, one note per beat, with a short decay.
            const double bassFreq = hz (bassNotes[beatIndex % 8]);
            bassPhase = std::fmod (bassPhase + bassFreq / fs, 1.0);
            const double bassEnv = 0.4 + 0.6 * std::exp (-beatPos * beat * 4.0);
            double bass = 0.0;
            for (int h = 1; h <= 6; ++h)
                bass += std::sin (twoPi * h * bassPhase) / h;
            bass *= 0.22 * bassEnv;

            // Hats: filtered noise bursts on the off-beats of eighth notes.
            const double eighth = std::fmod (t, beat * 0.5) / (beat * 0.5);
            const double hatEnv = std::exp (-eighth * beat * 0.5 * 60.0);
            const double noise = white (rng);
            const double highPassed = noise - hatState;
            hatState = noise;
            const double hats = 0.25 * highPassed * hatEnv;

            // Pad: three detuned sines per chord, slow swell.
            double pad = 0.0;
            for (int v = 0; v < 3; ++v)
            {
                padPhase[v] = std::fmod (padPhase[v] + hz (padChords[bar % 4][v]) / fs, 1.0);
                pad += std::sin (twoPi * padPhase[v]);
            }
            pad *= 0.07 * (0.6 + 0.4 * std::sin (twoPi * t * 0.25));

            const double mono = sectionGain * (kick + bass) + (quiet ? 0.5 : 1.0) * (hats + pad);
            const double spread = sectionGain * 0.5 * hats;
            out.left[(size_t) i] = (float) (mono + spread + 0.03 * pad);
            out.right[(size_t) i] = (float) (mono - spread - 0.03 * pad);
        }

        // Leave headroom: the phrase peaks at -3 dBFS.
        float peak = 0.0f;
        for (const auto* channel : { &out.left, &out.right })
            for (float x : *channel)
                peak = std::max (peak, std::abs (x));

        if (peak > 0.0f)
        {
            const float gain = std::pow (10.0f, -3.0f / 20.0f) / peak;
            for (auto* channel : { &out.left, &out.right })
                for (float& x : *channel)
                    x *= gain;
        }

        return out;
    }
} // namespace tarnwick_tools
