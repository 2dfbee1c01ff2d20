// Painting of the panel behind the controls: background, gain-reduction arcs, frames, activity
// glows, the two side meters and the title. Message thread only.
//
// Everything that never changes (frames, arc tracks, glow areas) is built once with the layout, and
// every shadow is a long-lived member, so a frame with unchanged shapes blurs nothing.

#include "editor/Panel.h"
#include "editor/Palette.h"
#include "editor/PanelLayout.h"

#include "BinaryData.h"

#include <cmath>

using namespace tarnwick_palette;

namespace
{
    // Angles in the arc code follow juce::Path's rule: radians clockwise from twelve o'clock, so a
    // sweep from 0 to -pi runs anticlockwise over the left half.
    constexpr float pi = juce::MathConstants<float>::pi;

    /** One corner bracket: an arm, a quarter turn about the corner, another arm. */
    void addBracket (juce::Path& p, juce::Point<float> start, juce::Point<float> armEnd, juce::Point<float> corner,
                     juce::Point<float> turnEnd, juce::Point<float> end)
    {
        // Each bracket starts its own subpath, so the brackets stay apart even though they share
        // one path.
        p.startNewSubPath (start);
        p.lineTo (armEnd);
        // With the corner as control point, the quarter turn has the same 5-pixel reach as the arm
        // offsets used by every caller.
        p.quadraticTo (corner, turnEnd);
        p.lineTo (end);
    }

    juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }
} // namespace

//==============================================================================
const juce::Font& Panel::getLogoFont()
{
    // The typeface is made from the embedded font data on the first call only; the static keeps
    // that one font for every later paint, which is why a reference can be returned.
    static const juce::Font logoFont (juce::Typeface::createSystemTypefaceFor (BinaryData::MONOWIRE_otf,
                                                                               (size_t) BinaryData::MONOWIRE_otfSize));
    return logoFont;
}

// Rebuilds only from panel_layout, so it must run again whenever the layout changes; paint() only
// strokes or fills what it leaves behind.
void Panel::buildStaticPaths()
{
    namespace L = panel_layout;
    using P = juce::Point<float>;
    constexpr float H = (float) L::height;

    // Per band: brackets at the four corners of the box the two gain knobs span, the glow under the
    // output knob, and the arc's track (the left half circle, top to bottom).
    bandFramesPath.clear();
    for (int b = 0; b < 4; ++b)
    {
        // Band 0 as an example: its column centre is round(0.5 * 140 + 84) = 154, so A is {104,
        // 86, 32, 32} and B is {172, 204, 32, 32}. The frame's corners sit 5 pixels outside them,
        // at x 99 and 209 and y 81 and 241.
        const auto A = L::bandInputGain (b).toFloat();
        const auto B = L::bandOutputGain (b).toFloat();
        auto& p = bandFramesPath;

        // Top left: from (99, 118) up to (99, 86), round the corner to (104, 81), then across to
        // A's right at 136.
        addBracket (p, P (A.getX() - 5, A.getBottom()), P (A.getX() - 5, A.getY()), P (A.getX() - 5, A.getY() - 5),
                    P (A.getX(), A.getY() - 5), P (A.getRight(), A.getY() - 5));
        // Top right: this uses A's top, not B's, because B sits lower. It runs from B's left at
        // 172 across to 204, then turns down the right edge to A's bottom at 118.
        addBracket (p, P (B.getX(), A.getY() - 5), P (B.getRight(), A.getY() - 5), P (B.getRight() + 5, A.getY() - 5),
                    P (B.getRight() + 5, A.getY()), P (B.getRight() + 5, A.getBottom()));
        addBracket (p, P (A.getX() - 5, B.getY()), P (A.getX() - 5, B.getBottom()), P (A.getX() - 5, B.getBottom() + 5),
                    P (A.getX(), B.getBottom() + 5), P (A.getRight(), B.getBottom() + 5));
        addBracket (p, P (B.getRight() + 5, B.getY()), P (B.getRight() + 5, B.getBottom()), P (B.getRight() + 5, B.getBottom() + 5),
                    P (B.getRight(), B.getBottom() + 5), P (B.getX(), B.getBottom() + 5));

        glowPaths[b].clear();
        glowPaths[b].addEllipse (L::bandGlow (b).toFloat());

        const auto centre = L::arcCentre (b);
        arcTrackPath[b].clear();
        // This sweeps from 0 to -pi about the arc centre (153, 160) for band 0, from y 124.5 at
        // the top to 195.5 at the bottom. drawBandArc sweeps its live arc the same way, so the two
        // line up.
        arcTrackPath[b].addCentredArc (centre.x, centre.y, L::arcRadius, L::arcRadius, 0.0f, 0.0f, -pi, true);
    }

    // The input and output columns and the crossover knobs.
    auto& g = globalFramesPath;
    g.clear();
    // frameInset() is (int)(10 + 1.5) = 11, so the frames sit 11 pixels in from the column edges
    // and from the panel's top and bottom.
    const float m = L::frameInset();
    const auto IN = L::inputTitle().toFloat();
    const auto OUT = L::outputTitle().toFloat();

    auto column = [&g, m, H] (float left, float right)
    {
        addBracket (g, P (left, m + 25), P (left, m + 5), P (left, m), P (left + 5, m), P (left + 25, m));
        addBracket (g, P (right - 25, m), P (right - 5, m), P (right, m), P (right, m + 5), P (right, m + 25));
        addBracket (g, P (left, H - m - 25), P (left, H - m - 5), P (left, H - m), P (left + 5, H - m), P (left + 25, H - m));
        addBracket (g, P (right - 25, H - m), P (right - 5, H - m), P (right, H - m), P (right, H - m - 5), P (right, H - m - 25));
    };
    // The input column spans x 11 to 73 and the output column spans x 655 to 717. Each gets four
    // corner brackets with 25-pixel arms, from y 11 to 329.
    column (m, IN.getRight() - m);
    column (OUT.getX() + m, OUT.getRight() - m);

    for (int k = 0; k < 3; ++k)
    {
        const auto E = L::crossover (k).toFloat();
        // bottomRowY is 581 / 2 = 290, so crossover 0 is {200, 266, 48, 48} and y0 = 266 + 78 / 2
        // = 305. Each bracket is then 30 pixels tall, from 275 to 305, centred on the knob.
        const float y0 = (float) ((double) E.getY() + ((double) E.getHeight() + 30.0) * 0.5);
        const float l = E.getX() - m, r = E.getRight() + m;
        // The left bracket is a C opening toward the knob: out from x 189 to 164, up with rounded
        // corners, and back to 189 at y0 - 30. The right bracket mirrors it from 259.
        addBracket (g, P (l, y0), P (l - 20, y0), P (l - 25, y0), P (l - 25, y0 - 5), P (l - 25, y0 - 25));
        g.quadraticTo (P (l - 25, y0 - 30), P (l - 20, y0 - 30));
        g.lineTo (P (l, y0 - 30));
        addBracket (g, P (r, y0), P (r + 20, y0), P (r + 25, y0), P (r + 25, y0 - 5), P (r + 25, y0 - 25));
        g.quadraticTo (P (r + 25, y0 - 30), P (r + 20, y0 - 30));
        g.lineTo (P (r, y0 - 30));
    }
}

//==============================================================================
void Panel::drawBackground (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The gradient is painted once into an image at the physical pixel scale. It is repainted only
    // when there is no image yet or the display scale has changed, for example when the window
    // moves to a denser screen.
    if (! backgroundImage.isValid() || scale != backgroundScale)
    {
        backgroundScale = scale;
        // jmax(1, ...) keeps the image at least one pixel on each side, even when the panel has no
        // size yet.
        backgroundImage = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt (W * scale)),
                                       juce::jmax (1, juce::roundToInt (H * scale)), false);
        juce::Graphics bg (backgroundImage);
        bg.addTransform (juce::AffineTransform::scale ((float) backgroundImage.getWidth() / W,
                                                       (float) backgroundImage.getHeight() / H));
        // A radial gradient: brighter at the centre, reaching the darker colour at the left edge
        // and so at radius W / 2.
        bg.setGradientFill (juce::ColourGradient (bgColour.brighter (0.1f), W * 0.5f, H * 0.5f,
                                                  bgColour.darker (0.4f), 0.0f, H * 0.5f, true));
        bg.fillRect (getLocalBounds());
    }

    // The inverse of the scale used when painting, so the image fills exactly the component's
    // bounds.
    g.drawImageTransformed (backgroundImage, juce::AffineTransform::scale (W / (float) backgroundImage.getWidth(),
                                                                           H / (float) backgroundImage.getHeight()));
}

void Panel::paint (juce::Graphics& g)
{
    namespace L = panel_layout;

    drawBackground (g);

    for (int b = 0; b < 4; ++b)
    {
        const auto band = (size_t) b;
        drawBandArc (g, b, displayedGainReductionDb[band]);

        if (b == 0)
        {
            // The four bands' frames never overlap anything drawn after them here; one stroke does all.
            g.setColour (strokeColour.withAlpha (0.25f));
            g.strokePath (bandFramesPath, juce::PathStrokeType (2.0f));
        }

        const float level = displayedBandLevelDb[band];
        float opacity = 0.0f;
        // Level maps from -80..0 dB to 0..1 and is squared. At -40 dB p is 0.5 and opacity is
        // 0.25; below -80 the glow is off, and at 0 dB or above it is full.
        if (level >= -80.0f)
        {
            const float p = juce::jmin ((level + 80.0f) / 80.0f, 1.0f);
            opacity = p * p;
        }
        bandGlowShadows[band].setOpacity (opacity, 0);
        bandGlowShadows[band].render (g, glowPaths[b], false);
    }

    g.setColour (strokeColour.withAlpha (0.25f));
    g.strokePath (globalFramesPath, juce::PathStrokeType (2.0f));

    drawVUMeter (g, L::sideMeter (true), displayedInputLevelDb[0], displayedInputLevelDb[1],
                 inputMeterShadows[0], inputMeterShadows[1]);
    drawVUMeter (g, L::sideMeter (false), displayedOutputLevelDb[0], displayedOutputLevelDb[1],
                 outputMeterShadows[0], outputMeterShadows[1]);

    g.setColour (strokeColour);
    g.setFont (getLogoFont().withHeight (23.0f));
    // The title is drawn last, centred in the title box {84, 0, 273, 50}.
    g.drawText ("TARNWICK", L::title(), juce::Justification::centred, true);
}

/** A band's gain reduction: a dot on the track at 0 to 45 dB (top to bottom of the half circle),
    the arc swept so far, and the -15/-30/-45 marks. */
void Panel::drawBandArc (juce::Graphics& g, int band, float gr)
{
    const auto centre = panel_layout::arcCentre (band);
    const float cx = centre.x, cy = centre.y, r = panel_layout::arcRadius;
    // Clamped to 0..45 dB and scaled to 0..pi. For example, 15 dB gives pi/3. Negative reduction
    // leaves the dot at the top of the track.
    const float a = gr < 0.0f ? 0.0f : juce::jmin (gr, 45.0f) * pi / 45.0f;
    auto& shadows = bandArcShadows[(size_t) band];

    g.setColour (strokeColour.withAlpha (0.18f));
    g.strokePath (arcTrackPath[band], juce::PathStrokeType (1.25f));

    g.setColour (strokeColour.withAlpha (0.25f));
    g.setFont (boldFont (8.5f));
    for (int l = 1; l <= 3; ++l)
    {
        // The marks sit at pi/3, 2pi/3 and pi, for -15, -30 and -45. Each is 9 pixels outside the
        // track and rotated by pi/2 - t so it runs along the circle. The save state undoes each
        // rotation before the next mark.
        const float t = (float) l * pi / 3.0f;
        const juce::Point<float> anchor (cx - (r + 9.0f) * std::sin (t), cy - (r + 9.0f) * std::cos (t));
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (pi / 2.0f - t).translated (anchor));
        g.drawText ("-" + juce::String (l * 15), juce::Rectangle<float> (-10.0f, -6.0f, 20.0f, 12.0f), juce::Justification::centred, false);
    }

    g.setColour (strokeColour);
    juce::Path dot;
    // The dot is drawn even at zero reduction, at the top of the track. Its shadow is rendered
    // before the fill so it stays underneath.
    dot.addEllipse (cx - r * std::sin (a) - 4.0f, cy - r * std::cos (a) - 4.0f, 8.0f, 8.0f);
    shadows.dotShadow.render (g, dot, false);
    g.fillPath (dot);

    // Below a thousandth of a radian there is nothing worth stroking, so no arc path is built.
    if (a > 0.001f)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, r, r, 0.0f, 0.0f, -a, true);
        const juce::PathStrokeType stroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (strokeColour.withAlpha (0.85f));
        shadows.arcShadow.render (g, arc, stroke, false, {});
        g.strokePath (arc, stroke);
    }
}

void Panel::drawVUMeter (juce::Graphics& g, juce::Rectangle<int> area, float levelA, float levelB,
                                                        melatonin::DropShadow& shadowA, melatonin::DropShadow& shadowB)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    const float bottom = y + h;

    g.setFont (boldFont (8.5f));

    auto drawScale = [&g, bottom, area] (float left)
    {
        g.setColour (strokeColour.withAlpha (0.25f));
        for (int i = 0; i <= 9; ++i)
        {
            // Ten labels, -48 to +6 dB in 6 dB steps, from the bottom (i 0) to the area's top (i
            // 9). For the 239-pixel meter the step is about 26.6 pixels.
            const int top = (int) ((double) bottom - (double) i * (double) area.getHeight() / 9.0);
            g.drawText (juce::String (-48 + 6 * i), juce::Rectangle<int> ((int) left, top, 20, 12), juce::Justification::centred, true);
        }
    };

    // The right-hand meter puts its scale 20 pixels to its left; the left meter puts it after its
    // second bar.
    const bool rightHand = x >= (float) getWidth() / 2.0f;
    if (rightHand)
        drawScale (x - 20.0f);

    // For the 50-pixel meter, each bar is 23 wide with a 4-pixel gap between them, so bar B starts
    // at x + 27.
    const float wa = juce::jmin (w, (w - 4.0f) * 0.5f);
    const float gap = juce::jmin (w - wa, 4.0f);
    const float xb = x + wa + gap, wb = w - wa - gap;

    auto drawBar = [&g, bottom, h] (float left, float width, float level, melatonin::DropShadow& shadow)
    {
        // -48..+6 dB maps onto the meter's height. For example, -21 dB gives 27 / 54 * 239 = 119.5
        // pixels; anything under -48 lights nothing.
        const float fill = level < -48.0f ? 0.0f : (juce::jmin (level, 6.0f) + 48.0f) / 54.0f * h;

        if (h > 4.0f)
        {
            g.setColour (strokeColour.withAlpha (0.15f));
            // Segments are 4 pixels tall every 8 pixels, and are added while 8k + 4 stays below h.
            // A height of 239 gives 30 segments, all drawn dim.
            for (int k = 0; h > (float) (8 * k + 4); ++k)
                g.fillRect (left, bottom - (float) (8 * k), width, 4.0f);
        }

        if (fill > 0.5f)
        {
            juce::Path lit;
            // A segment lights only once the fill passes its 8k + 4 mark, so 119.5 pixels lights
            // 15 of them. Collecting them in one path means the shadow is rendered once.
            for (int k = 0; h > (float) (8 * k + 4) && fill > (float) (8 * k + 4); ++k)
                lit.addRectangle (left, bottom - (float) (8 * k), width, 4.0f);

            g.setColour (strokeColour.withAlpha (0.85f));
            shadow.render (g, lit, false);
            g.fillPath (lit);
        }
    };

    drawBar (x, wa, levelA, shadowA);
    drawBar (xb, wb, levelB, shadowB);

    if (! rightHand)
        drawScale (xb + wb);
}
