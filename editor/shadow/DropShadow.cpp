/*
 * Draws a blurred shadow under a path and keeps the blurred result between repaints. Each render
 * builds a key from the stroke, transform, device scale, radius and spread. Only when that key or
 * the path differs from the last rebuild does rebuild fill a single-channel mask and blur it. draw
 * tints the mask once into an ARGB image in the shadow's colour, then draws it with the opacity
 * and offset. A colour change drops only the tinted image, and the next draw remakes it from the
 * same mask.
 */
#include "DropShadow.h"

#include <cmath>
#include <vector>

namespace melatonin
{
    namespace
    {
        /** One box pass of half-width b over `length` values, zero outside. O(1) per value. */
        void boxPass (const float* in, float* out, int length, int b)
        {
            // A zero or negative half-width leaves the values unchanged.
            if (b <= 0)
            {
                std::copy (in, in + length, out);
                return;
            }

            // Running sum: it starts as in[0..b], since values before 0 count as zero, and each
            // output is that window over 2b+1. Example: b=1 and in {0,3,0} give sum 3 and out
            // {1,1,1}.
            const float norm = 1.0f / (float) (2 * b + 1);
            float sum = 0.0f;
            for (int j = 0; j <= std::min (b, length - 1); ++j)
                sum += in[j];

            for (int i = 0; i < length; ++i)
            {
                out[i] = sum * norm;
                if (i + b + 1 < length) sum += in[i + b + 1];
                if (i - b >= 0) sum -= in[i - b];
            }
        }

        /** Three box passes approximate a Gaussian; their half-widths add up to `support`, so the
            blur reaches exactly that far and no further. Separable, so rows then columns. */
        void blurAlpha (juce::Image& image, int support)
        {
            if (support <= 0)
                return;

            // The three half-widths add up to support, and the remainder goes to the first ones.
            // Example: support 7 gives 3, 2, 2.
            const int widths[3] = { support / 3 + (support % 3 > 0 ? 1 : 0), support / 3 + (support % 3 > 1 ? 1 : 0), support / 3 };
            const int w = image.getWidth(), h = image.getHeight();
            juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
            // Two scratch lines sized for the longer side are reused for every row and column. The
            // three passes ping-pong between them, so each line's result ends in b.
            std::vector<float> a ((size_t) std::max (w, h)), b ((size_t) std::max (w, h));

            auto blurLine = [&] (int length, auto&& pixel)
            {
                for (int i = 0; i < length; ++i)
                    a[(size_t) i] = (float) *pixel (i);
                boxPass (a.data(), b.data(), length, widths[0]);
                boxPass (b.data(), a.data(), length, widths[1]);
                boxPass (a.data(), b.data(), length, widths[2]);
                // Adding 0.5 rounds to the nearest byte, and the min keeps it at 255 or below.
                for (int i = 0; i < length; ++i)
                    *pixel (i) = (juce::uint8) std::min (255.0f, b[(size_t) i] + 0.5f);
            };

            // Rows are blurred, then columns, so each pixel is blurred in both directions.
            for (int row = 0; row < h; ++row)
                blurLine (w, [&data, row] (int x) { return data.getPixelPointer (x, row); });
            for (int column = 0; column < w; ++column)
                blurLine (h, [&data, column] (int y) { return data.getPixelPointer (column, y); });
        }
    } // namespace

    bool DropShadow::CacheKey::operator== (const CacheKey& o) const noexcept
    {
        return stroked == o.stroked && strokeWidth == o.strokeWidth && joint == o.joint && cap == o.cap
               && transform == o.transform && scale == o.scale && radius == o.radius && spread == o.spread;
    }

    void DropShadow::setColor (juce::Colour c, size_t)
    {
        if (c != colour)
            tinted = {};  // re-tinted on the next draw; the blur stays
        colour = c;
    }
    void DropShadow::setRadius (size_t r, size_t) { radius = r; }
    void DropShadow::setSpread (size_t s, size_t) { spread = s; }
    // Opacity is clamped to 0..1, so zero disables drawing in render.
    void DropShadow::setOpacity (float o, size_t) { opacity = juce::jlimit (0.0f, 1.0f, o); }
    void DropShadow::setOffset (juce::Point<int> o, size_t) { offset = o; }

    bool DropShadow::isCached (const CacheKey& key, const juce::Path& path) const noexcept
    {
        // A match needs an earlier rebuild, an equal key and a path equal to the copy kept at that
        // rebuild.
        return hasCache && key == cachedKey && path == cachedPath;
    }

    void DropShadow::render (juce::Graphics& g, const juce::Path& path, bool)
    {
        // An empty path, zero opacity or a fully transparent colour draws nothing and leaves the
        // cache as it was.
        if (path.isEmpty() || opacity <= 0.0f || colour.getAlpha() == 0)
            return;

        CacheKey key;
        // The device scale is part of the key, so a change of display scale causes a re-blur.
        key.scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        key.radius = radius;
        key.spread = spread;

        if (! isCached (key, path))
            rebuild (key, path, path);

        draw (g);
    }

    void DropShadow::render (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& stroke,
                             bool, juce::AffineTransform transform)
    {
        if (path.isEmpty() || opacity <= 0.0f || colour.getAlpha() == 0)
            return;

        CacheKey key;
        key.stroked = true;
        key.strokeWidth = stroke.getStrokeThickness();
        key.joint = (int) stroke.getJointStyle();
        key.cap = (int) stroke.getEndStyle();
        key.transform = transform;
        key.scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        key.radius = radius;
        key.spread = spread;

        if (! isCached (key, path))
        {
            juce::Path outline;
            // The outline is built with the transform applied and the device scale as extra
            // accuracy. The mask therefore follows the transformed stroke.
            stroke.createStrokedPath (outline, path, transform, key.scale);
            rebuild (key, path, outline);
        }

        draw (g);
    }

    void DropShadow::draw (juce::Graphics& g)
    {
        // There is no mask until a render has rebuilt one.
        if (! mask.isValid())
            return;

        // A pre-tinted image blits much faster than using the mask as a clip region.
        if (! tinted.isValid())
        {
            tinted = juce::Image (juce::Image::ARGB, mask.getWidth(), mask.getHeight(), false);
            const juce::Image::BitmapData src (mask, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData dst (tinted, juce::Image::BitmapData::writeOnly);
            const auto base = colour.withAlpha (1.0f);
            for (int y = 0; y < mask.getHeight(); ++y)
                for (int x = 0; x < mask.getWidth(); ++x)
                {
                    // The mask's value is scaled by the colour's alpha and rounded. Example: mask
                    // 255 with alpha 128 gives (32640 + 127) / 255 = 128.
                    const auto alpha = (juce::uint8) ((*src.getPixelPointer (x, y) * colour.getAlpha() + 127) / 255);
                    dst.setPixelColour (x, y, base.withAlpha (alpha));
                }
        }

        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (opacity);
        // The mask is in device pixels, so it is scaled by 1/maskScale back to logical units, then
        // placed at maskOrigin plus the offset.
        g.drawImageTransformed (tinted,
                                juce::AffineTransform::scale (1.0f / maskScale)
                                    .translated (maskOrigin.x + (float) offset.x, maskOrigin.y + (float) offset.y),
                                false);
    }

    void DropShadow::rebuild (const CacheKey& key, const juce::Path& path, const juce::Path& filledShape)
    {
        ++numBlurs;
        cachedKey = key;
        cachedPath = path;
        hasCache = true;
        // A zero scale falls back to 1, so the mask still gets a size.
        maskScale = key.scale > 0.0f ? key.scale : 1.0f;

        // The extra pixel keeps the blur's outer edge inside the image. Example: radius 8 and
        // spread 2 grow the bounds by 11 logical pixels on every side.
        const float reach = (float) (radius + spread) + 1.0f;
        const auto bounds = filledShape.getBounds().expanded (reach).getSmallestIntegerContainer().toFloat();
        maskOrigin = bounds.getPosition();

        // Integer bounds times the scale, rounded up and at least 1. Example: width 122 at scale
        // 1.5 gives 183.
        const int w = juce::jmax (1, (int) std::ceil (bounds.getWidth() * maskScale));
        const int h = juce::jmax (1, (int) std::ceil (bounds.getHeight() * maskScale));
        mask = juce::Image (juce::Image::SingleChannel, w, h, true);

        {
            juce::Graphics mg (mask);
            // The transform moves bounds' corner to the origin, then scales to device pixels.
            const auto toMask = juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (maskScale);
            mg.setColour (juce::Colours::white);
            mg.fillPath (filledShape, toMask);

            // Spread grows the shape before blurring: fill plus an outline of twice the spread.
            if (spread > 0)
                mg.strokePath (filledShape, juce::PathStrokeType (2.0f * (float) spread * maskScale), toMask);
        }

        // The blur's reach is converted to device pixels. Example: radius 8 at scale 1.5 gives
        // support 12.
        blurAlpha (mask, (int) std::lround ((double) radius * maskScale));
        // The old tinted image belongs to the old mask.
        tinted = {};
    }
} // namespace melatonin
