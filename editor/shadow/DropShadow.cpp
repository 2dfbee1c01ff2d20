#include "DropShadow.h"

#include <cmath>
#include <vector>

namespace melatonin
{
    namespace
    {
        /** Separable Gaussian blur of a single-channel image; the kernel's support is `support` pixels. */
        void blurAlpha (juce::Image& image, int support)
        {
            if (support <= 0)
                return;

            // sigma = support / 3 puts the truncated tail below one 8-bit step.
            const double sigma = support / 3.0;
            std::vector<float> kernel ((size_t) (2 * support + 1));
            double sum = 0.0;
            for (int k = -support; k <= support; ++k)
                sum += kernel[(size_t) (k + support)] = (float) std::exp (-(k * k) / (2.0 * sigma * sigma));
            for (auto& w : kernel)
                w = (float) (w / sum);

            const int w = image.getWidth(), h = image.getHeight();
            juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
            std::vector<float> line ((size_t) std::max (w, h)), out ((size_t) std::max (w, h));

            auto pass = [&] (int length, int count, auto&& pixel)
            {
                for (int c = 0; c < count; ++c)
                {
                    for (int i = 0; i < length; ++i)
                        line[(size_t) i] = *pixel (c, i);
                    for (int i = 0; i < length; ++i)
                    {
                        float acc = 0.0f;
                        const int from = std::max (0, i - support), to = std::min (length - 1, i + support);
                        for (int j = from; j <= to; ++j)
                            acc += line[(size_t) j] * kernel[(size_t) (j - i + support)];
                        out[(size_t) i] = acc;
                    }
                    for (int i = 0; i < length; ++i)
                        *pixel (c, i) = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (out[(size_t) i]));
                }
            };

            pass (w, h, [&data] (int row, int x) { return data.getPixelPointer (x, row); });
            pass (h, w, [&data] (int column, int y) { return data.getPixelPointer (column, y); });
        }
    } // namespace

    bool DropShadow::CacheKey::operator== (const CacheKey& o) const noexcept
    {
        return stroked == o.stroked && strokeWidth == o.strokeWidth && joint == o.joint && cap == o.cap
               && transform == o.transform && scale == o.scale && radius == o.radius && spread == o.spread;
    }

    void DropShadow::setColor (juce::Colour c, size_t) { colour = c; }
    void DropShadow::setRadius (size_t r, size_t) { radius = r; }
    void DropShadow::setSpread (size_t s, size_t) { spread = s; }
    void DropShadow::setOpacity (float o, size_t) { opacity = juce::jlimit (0.0f, 1.0f, o); }
    void DropShadow::setOffset (juce::Point<int> o, size_t) { offset = o; }

    bool DropShadow::isCached (const CacheKey& key, const juce::Path& path) const noexcept
    {
        return hasCache && key == cachedKey && path == cachedPath;
    }

    void DropShadow::render (juce::Graphics& g, const juce::Path& path, bool)
    {
        if (path.isEmpty() || opacity <= 0.0f || colour.getAlpha() == 0)
            return;

        CacheKey key;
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
            stroke.createStrokedPath (outline, path, transform, key.scale);
            rebuild (key, path, outline);
        }

        draw (g);
    }

    void DropShadow::draw (juce::Graphics& g)
    {
        if (! mask.isValid())
            return;

        juce::Graphics::ScopedSaveState state (g);
        g.setColour (colour.withMultipliedAlpha (opacity));
        g.drawImageTransformed (mask,
                                juce::AffineTransform::scale (1.0f / maskScale)
                                    .translated (maskOrigin.x + (float) offset.x, maskOrigin.y + (float) offset.y),
                                true);
    }

    void DropShadow::rebuild (const CacheKey& key, const juce::Path& path, const juce::Path& filledShape)
    {
        ++numBlurs;
        cachedKey = key;
        cachedPath = path;
        hasCache = true;
        maskScale = key.scale > 0.0f ? key.scale : 1.0f;

        const float reach = (float) (radius + spread) + 1.0f;
        const auto bounds = filledShape.getBounds().expanded (reach).getSmallestIntegerContainer().toFloat();
        maskOrigin = bounds.getPosition();

        const int w = juce::jmax (1, (int) std::ceil (bounds.getWidth() * maskScale));
        const int h = juce::jmax (1, (int) std::ceil (bounds.getHeight() * maskScale));
        mask = juce::Image (juce::Image::SingleChannel, w, h, true);

        {
            juce::Graphics mg (mask);
            const auto toMask = juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (maskScale);
            mg.setColour (juce::Colours::white);
            mg.fillPath (filledShape, toMask);

            // Spread grows the shape before blurring: fill plus an outline of twice the spread.
            if (spread > 0)
                mg.strokePath (filledShape, juce::PathStrokeType (2.0f * (float) spread * maskScale), toMask);
        }

        blurAlpha (mask, (int) std::lround ((double) radius * maskScale));
    }
} // namespace melatonin
