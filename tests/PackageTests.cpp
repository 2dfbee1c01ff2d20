// The Debian package as people install it: built from this build by scripts/make-deb.sh, passed by
// lintian, read by dpkg-deb, unpacked into a temporary root, and everything in it run from there:
// both plug-ins and their factory presets through the test hosts, the LV2 through Debian's LV2
// tools, the tool and its manual.

#include "ProgramRun.h"

#include <gtest/gtest.h>

using namespace tarnwick_test;

namespace
{
    // Shared result of building and unpacking the package; an empty failure means both make-deb.sh
    // and dpkg-deb succeeded, otherwise it holds the first failing step's output.
    struct Package
    {
        // Owned by the static package, so the built .deb and the unpacked root stay in place for
        // every test in the process.
        TempDir dir;
        // The trimmed output of make-deb.sh, which must be nothing but the path of the built .deb.
        juce::String path;
        juce::File root;
        juce::String failure;
    };

    /** Built and unpacked once for all the tests here. */
    const Package& package()
    {
        // Function-local static initialisation runs this lambda once, on the first call, so every
        // test shares one build and one unpack; failures are recorded rather than thrown, so each
        // test reports them itself.
        static const auto built = []
        {
            auto p = std::make_unique<Package>();
            // make-deb.sh gets the build tree and an "out" directory inside the temporary
            // directory as its two arguments.
            const auto make = runProgram ({ "bash", TARNWICK_SOURCE_DIR "/scripts/make-deb.sh", TARNWICK_BUILD_DIR, p->dir.path ("out") });
            p->path = make.output.trim();
            // A zero exit code is not enough; the printed path must also name an existing file, or
            // root is left unset.
            if (make.exitCode != 0 || ! juce::File (p->path).existsAsFile())
            {
                p->failure = "make-deb.sh failed: " + make.output;
                return p;
            }
            // Unpacking into a child of the temporary directory keeps it beside the .deb, and
            // installed() resolves paths against it.
            p->root = p->dir.dir.getChildFile ("root");
            const auto unpack = runProgram ({ "dpkg-deb", "-x", p->path, p->root.getFullPathName() });
            if (unpack.exitCode != 0)
                p->failure = "dpkg-deb -x failed: " + unpack.output;
            return p;
        }();
        return *built;
    }

// A macro, because ASSERT_TRUE returns only from the function it expands in; it must end the test
// itself, not a helper.
#define REQUIRE_PACKAGE() ASSERT_TRUE (package().failure.isEmpty()) << package().failure

    // Turns a package-relative path such as "usr/bin/tarnwick-render" into an absolute path under
    // the unpacked root.
    juce::String installed (const char* path) { return package().root.getChildFile (path).getFullPathName(); }
} // namespace

TEST (Package, IsNamedForItsVersionAndLintianFindsNoErrorOrWarning)
{
    REQUIRE_PACKAGE();
    // The file name must combine the package name, the build's version string and the amd64
    // architecture.
    EXPECT_EQ (juce::File (package().path).getFileName(), "tarnwick_" TARNWICK_VERSION_STRING "_amd64.deb");

    // The exit code covers the --fail-on levels; the line scan then prints each "E:" or "W:" tag
    // on its own.
    const auto lintian = runProgram ({ "lintian", "--fail-on", "error,warning", package().path });
    EXPECT_EQ (lintian.exitCode, 0) << lintian.output;
    for (const auto& line : juce::StringArray::fromLines (lintian.output))
        EXPECT_FALSE (line.startsWith ("E:") || line.startsWith ("W:")) << line;
}

TEST (Package, HoldsBothPluginsTheToolItsManualAndTheLicences)
{
    REQUIRE_PACKAGE();
    // Each expected path is matched with its trailing newline, so a longer entry that merely
    // starts with it cannot satisfy the check.
    const auto listing = runProgram ({ "dpkg-deb", "-c", package().path });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;
    for (const auto* path : { "./usr/lib/vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so",
                              "./usr/lib/lv2/Tarnwick.lv2/libTarnwick.so", "./usr/lib/lv2/Tarnwick.lv2/manifest.ttl",
                              "./usr/lib/lv2/Tarnwick.lv2/dsp.ttl", "./usr/lib/lv2/Tarnwick.lv2/ui.ttl",
                              "./usr/bin/tarnwick-render", "./usr/share/man/man1/tarnwick-render.1.gz",
                              "./usr/share/doc/tarnwick/copyright", "./usr/share/doc/tarnwick/changelog.gz",
                              "./usr/lib/lv2/Tarnwick.lv2/presets.ttl",
                              "./usr/share/vst3/presets/RUXA/Tarnwick/Gentle Glue.vstpreset" })
        EXPECT_TRUE (listing.output.contains (juce::String (path) + "\n")) << path;

    // Dependencies come from the binaries: the C and C++ runtimes, and libsndfile for the tool.
    const auto depends = runProgram ({ "dpkg-deb", "-f", package().path, "Depends" });
    // The Depends field must name each of these four libraries.
    for (const auto* library : { "libc6", "libstdc++6", "libsndfile1", "libfreetype6" })
        EXPECT_TRUE (depends.output.contains (library)) << depends.output;

    const auto copyright = juce::File (installed ("usr/share/doc/tarnwick/copyright")).loadFileAsString();
    EXPECT_TRUE (copyright.contains ("License: GPL-3+"));
    EXPECT_TRUE (copyright.contains ("/usr/share/common-licenses/GPL-3"));
    EXPECT_TRUE (copyright.contains ("SIL OPEN FONT LICENSE Version 1.1"));

    // man -l formats the local file, and MANWIDTH fixes the line width so the output does not
    // depend on the terminal.
    const auto manual = runProgram ({ "man", "-l", installed ("usr/share/man/man1/tarnwick-render.1.gz") }, { "MANWIDTH=80" });
    EXPECT_EQ (manual.exitCode, 0) << manual.output;
    EXPECT_TRUE (manual.output.contains ("tarnwick-render")) << manual.output;
}

TEST (Package, ItsToolRendersTheDemo)
{
    REQUIRE_PACKAGE();
    const auto tool = installed ("usr/bin/tarnwick-render");
    const auto version = runProgram ({ tool, "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (version.output.contains (TARNWICK_VERSION_STRING)) << version.output;

    TempDir out;
    // Given only -o, the tool renders its demo into that directory, where demo-out.wav and
    // demo.png are expected.
    const auto demo = runProgram ({ tool, "-o", out.path ("demo") });
    ASSERT_EQ (demo.exitCode, 0) << demo.output;
    const auto rendered = readAudio (out.path ("demo/demo-out.wav"));
    EXPECT_EQ (rendered.channels, 2);
    EXPECT_GT (rendered.length(), 48000);
    EXPECT_TRUE (juce::File (out.path ("demo/demo.png")).existsAsFile());
}

TEST (Package, ItsPluginsPassTheHostTestsFromTheUnpackedRoot)
{
    REQUIRE_PACKAGE();
    // Runs the separate host-test binary, limited to the host suites, with environment variables
    // pointing at the unpacked VST3 bundle, its presets and the LV2 directory.
    const auto hosts = runProgram ({ TARNWICK_HOST_TESTS_PATH, "--gtest_filter=Host.*:HostAudio.*:Lv2Host.*:HostRealtime.*:HostPresets.*" },
                                   { "TARNWICK_VST3=" + installed ("usr/lib/vst3/Tarnwick.vst3"),
                                     "TARNWICK_VST3_PRESETS=" + installed ("usr/share/vst3/presets/RUXA/Tarnwick"),
                                     "TARNWICK_LV2_DIR=" + installed ("usr/lib/lv2") });
    EXPECT_EQ (hosts.exitCode, 0) << hosts.output;
    EXPECT_TRUE (hosts.output.contains ("[  PASSED  ]")) << hosts.output;
    // A skipped test fails this check, so the suites cannot pass by skipping.
    EXPECT_FALSE (hosts.output.contains ("[  SKIPPED ]")) << hosts.output;
}

TEST (Package, ItsLv2PassesDebiansLv2ToolsFromTheUnpackedRoot)
{
    REQUIRE_PACKAGE();
    // Runs this same executable again, limited to the Lv2Tools suite, with the LV2 directory and
    // the tool taken from the unpacked root.
    const auto tools = runProgram ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                     "--gtest_filter=Lv2Tools.*" },
                                   { "TARNWICK_LV2_DIR=" + installed ("usr/lib/lv2"),
                                     "TARNWICK_RENDER=" + installed ("usr/bin/tarnwick-render") });
    EXPECT_EQ (tools.exitCode, 0) << tools.output;
    // The text after "[  PASSED  ] " begins with the number of passing tests, which must be above
    // zero, so a filter that matches nothing fails.
    EXPECT_GT (tools.output.fromFirstOccurrenceOf ("[  PASSED  ] ", false, false).getIntValue(), 0) << tools.output;
    EXPECT_FALSE (tools.output.contains ("[  SKIPPED ]")) << tools.output;
}
