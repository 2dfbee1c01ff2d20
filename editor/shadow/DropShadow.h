#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace melatonin
{
    /**
        A blurred drop shadow drawn under a filled or stroked path.

        The shape's mask is rendered at the device scale of the graphics context, grown by the
        spread, blurred with three box passes (close to a Gaussian) whose combined reach is the radius
        (so nothing is drawn further than radius + spread from the shape), and kept: as long as the path, stroke
        and device scale stay the same, a repaint costs one image draw. Colour and opacity are
        applied when drawing, so changing them never re-blurs.

        One shadow per object (index 0); the index arguments keep call sites uniform.
        Message thread only.
    */
    class DropShadow
    {
    public:
        DropShadow() = default;

        void setColor (juce::Colour newColour, size_t index = 0);
        void setRadius (size_t newRadius, size_t index = 0);
        void setSpread (size_t newSpread, size_t index = 0);
        void setOpacity (float newOpacity, size_t index = 0);
        void setOffset (juce::Point<int> newOffset, size_t index = 0);

        /** Draws the shadow of the filled path. */
        void render (juce::Graphics& g, const juce::Path& path, bool lowQuality = false);

        /** Draws the shadow of the path's stroked outline. */
        void render (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& stroke,
                     bool lowQuality = false, juce::AffineTransform transform = {});

        //==============================================================================
        /** How many times the mask has been blurred: stays put while the cache is reused. */
        int getNumBlurs() const noexcept { return numBlurs; }

    private:
        struct CacheKey
        {
            bool stroked = false;
            float strokeWidth = 0.0f;
            int joint = 0, cap = 0;
            juce::AffineTransform transform;
            float scale = 0.0f;
            size_t radius = 0, spread = 0;

            bool operator== (const CacheKey& o) const noexcept;
        };

        bool isCached (const CacheKey& key, const juce::Path& path) const noexcept;
        void draw (juce::Graphics& g);
        void rebuild (const CacheKey& key, const juce::Path& path, const juce::Path& filledShape);

        juce::Colour colour { juce::Colours::black };
        size_t radius = 0, spread = 0;
        float opacity = 1.0f;
        juce::Point<int> offset;

        bool hasCache = false;
        CacheKey cachedKey;
        juce::Path cachedPath;               // the caller's path, compared in place on every render
        juce::Image mask;                     // single channel, device pixels
        juce::Image tinted;                   // the mask in the shadow's colour, drawn with the opacity
        juce::Point<float> maskOrigin;        // logical position of the mask's top-left corner
        float maskScale = 1.0f;
        int numBlurs = 0;
    };
} // namespace melatonin
