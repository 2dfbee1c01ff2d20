// Opens the built module the way a VST3 host does (dlopen, ModuleEntry, GetPluginFactory) and reads
// the factory through the SDK interfaces alone: what every DAW's scanner sees first.

#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    using tarnwick_vst3::Module;

    // Formats the 16 bytes of a TUID as 32 uppercase hex digits in memory order, so a class id
    // compares as a plain string. The cast through unsigned char stops bytes above 0x7F from
    // sign-extending into extra digits, and the four-byte buffer holds two digits plus the
    // terminator.
    std::string uidBytes (const TUID id)
    {
        std::string s;
        char buf[4];
        for (int i = 0; i < 16; ++i)
        {
            std::snprintf (buf, sizeof (buf), "%02X", (unsigned) (unsigned char) id[i]);
            s += buf;
        }
        return s;
    }
} // namespace

TEST (Factory, ModuleExportsTheVst3EntryPoints)
{
    Module m;
    // A null handle means the load itself failed, and dlerror reports why.
    ASSERT_NE (m.handle, nullptr) << dlerror();
    EXPECT_TRUE (m.entered);
    ASSERT_NE (m.factory, nullptr);
    // ModuleExit is only looked up here, not called.
    EXPECT_NE (dlsym (m.handle, "ModuleExit"), nullptr);
}

TEST (Factory, FactoryInfoNamesTheVendor)
{
    Module m;
    ASSERT_NE (m.factory, nullptr);
    PFactoryInfo info {};
    ASSERT_EQ (m.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "RUXA");
    EXPECT_EQ (info.flags, 16);
    // The url and email are checked for presence and form, not exact text.
    EXPECT_GT (std::strlen (info.url), 0u);
    EXPECT_NE (std::strchr (info.email, '@'), nullptr);
}

TEST (Factory, DescribesTheComponentAndControllerClasses)
{
    Module m;
    ASSERT_NE (m.factory, nullptr);
    // Exactly two classes: index 0 must be the audio module and index 1 the controller, in the
    // order of the expected table.
    ASSERT_EQ (m.factory->countClasses(), 2);

    IPluginFactory2* factory2 = nullptr;
    // The interface obtained here holds a reference, which is released after the loop.
    ASSERT_EQ (m.factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_NE (factory2, nullptr);

    struct Expected { const char* category; const char* uid; };
    const Expected expected[] = {
        { "Audio Module Class", "ABCDEF019182FAEB5255584156357968" },
        { "Component Controller Class", "ABCDEF011234ABCD5255584156357968" },
    };

    for (int i = 0; i < 2; ++i)
    {
        // Tags any failure inside this iteration with the class category.
        SCOPED_TRACE (expected[i].category);
        PClassInfo info {};
        ASSERT_EQ (m.factory->getClassInfo (i, &info), kResultOk);
        EXPECT_STREQ (info.category, expected[i].category);
        EXPECT_STREQ (info.name, "Tarnwick");
        EXPECT_EQ (info.cardinality, 2147483647);
        // Both the PClassInfo and PClassInfo2 views must report the same id for the class.
        EXPECT_EQ (uidBytes (info.cid), expected[i].uid);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.category, expected[i].category);
        EXPECT_STREQ (info2.name, "Tarnwick");
        EXPECT_STREQ (info2.vendor, "RUXA");
        EXPECT_STREQ (info2.version, "1.0.0");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.8.0");
        EXPECT_STREQ (info2.subCategories, "Fx|Dynamics");
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (info2.cardinality, 2147483647);
        EXPECT_EQ (uidBytes (info2.cid), expected[i].uid);
    }

    factory2->release();
}
