#pragma once

#include <vector>

/**
    A forward FFT of real input for sizes that are powers of four, computing exactly the numbers
    JUCE's built-in FFT engine computes.

    JUCE's fallback engine is a recursive mixed-radix decimation in time; for a power of four it is
    a base-4 digit reversal followed by radix-4 butterflies of length 1, 4, 16, ... N/4. This class
    runs the same butterflies with the same twiddle factors and the same operations in the same
    order for every element, so every bin is the same float (up to the sign of an exact zero, which
    no magnitude can see). It differs only in how the work is scheduled: iteratively, on split real
    and imaginary arrays, four or eight butterflies per vector instruction (eight with AVX2, chosen at
    run time), and with the first stage reduced
    to the additions that remain when the imaginary parts are known to be zero.

    Why not simply a faster library: the spectral flux feeds the compressor's timing and its knee,
    so any other rounding of the spectrum moves the audio output by far more than the last bits.

    Contract: the constructor allocates; perform() is noexcept, allocation-free and reentrant for
    distinct output arrays.
*/
class RadixFourFFT
{
public:
    explicit RadixFourFFT (int order);

    int getSize() const noexcept { return size; }

    /** Transforms `input` (size real samples). Writes bins 0..size/2 to `re` and `im`, which must
        hold `size` floats each (the upper half is used as working space). */
    void perform (const float* input, float* re, float* im) const noexcept;

private:
    __attribute__ ((always_inline)) inline void run (const float* input, float* re, float* im) const noexcept;
    void performWide (const float* input, float* re, float* im) const noexcept;

    struct Stage
    {
        int length = 0;                              // butterflies per group
        std::vector<float> w1r, w1i, w2r, w2i, w3r, w3i;  // twiddles of the three legs, per butterfly
    };

    int size = 0;
    std::vector<int> rowBase;    // where the first stage's rows of four results go
    std::vector<Stage> stages;   // every stage after the first, in order
};
