// A host that guards the plug-in with a lock of its own, as Debian's Ardour 7 does: it holds a
// non-recursive lock around every call it makes into the plug-in (state, activation), and its
// restartComponent takes the same lock. A plug-in that calls restartComponent from inside one of
// those calls deadlocks such a host. Written against the SDK's interfaces alone, like a DAW.

#include "Vst3Module.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
    /** Reference counting for objects that live on the test's stack. */
    template <typename Interface>
    struct StackObject : Interface
    {
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    struct HostApplication final : StackObject<Vst::IHostApplication>
    {
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const char* text = "Locking test host";
            for (size_t i = 0; i <= std::strlen (text); ++i)
                name[i] = (Vst::TChar) text[i];
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kResultFalse;
        }
    };

    /** A growable in-memory stream, as hosts hand to getState and setState. */
    struct Stream final : StackObject<IBStream>
    {
        std::vector<char> bytes;
        int64 position = 0;

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, IBStream_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
            position += n;
            if (numBytesRead != nullptr)
                *numBytesRead = n;
            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if ((int64) bytes.size() < position + numBytes)
                bytes.resize ((size_t) (position + numBytes));
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
            position += numBytes;
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const int64 base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : (int64) bytes.size());
            position = std::max<int64> (0, base + pos);
            if (result != nullptr)
                *result = position;
            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos != nullptr)
                *pos = position;
            return kResultOk;
        }
    };

    /** The host's side: its lock, and what the plug-in asked of it and when. */
    struct LockingHandler final : StackObject<Vst::IComponentHandler>
    {
        std::timed_mutex hostLock;                 // held around every call into the plug-in
        std::atomic<std::thread::id> callingThread {};  // the thread inside such a call, if any

        std::atomic<int> restartsInsideHostCalls { 0 };  // would have deadlocked on the spot
        std::atomic<int> restartsThatNeverGotTheLock { 0 };
        std::atomic<int32> restartFlags { 0 };
        std::atomic<double> lookaheadSeenAtRestart { -1.0 };
        std::atomic<uint32> latencySeenAtRestart { 0 };

        Vst::IEditController* controller = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        Vst::ParamID lookaheadTimeId = 0;

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            if (callingThread.load() == std::this_thread::get_id())
            {
                ++restartsInsideHostCalls;  // a real host would now wait for itself forever
                return kResultOk;
            }

            std::unique_lock<std::timed_mutex> lock (hostLock, std::defer_lock);
            if (! lock.try_lock_for (std::chrono::seconds (10)))
            {
                ++restartsThatNeverGotTheLock;
                return kResultOk;
            }

            // What a host does on these flags: read the values and the latency again.
            if ((flags & Vst::kParamValuesChanged) != 0)
                lookaheadSeenAtRestart = controller->getParamNormalized (lookaheadTimeId);
            if ((flags & Vst::kLatencyChanged) != 0)
                latencySeenAtRestart = processor->getLatencySamples();

            restartFlags.fetch_or (flags);
            return kResultOk;
        }

        /** Runs `call` the way the host makes every call into the plug-in: under its lock. */
        template <typename Call>
        auto underHostLock (Call&& call)
        {
            const std::lock_guard<std::timed_mutex> lock (hostLock);
            callingThread = std::this_thread::get_id();
            struct Leave { std::atomic<std::thread::id>& t; ~Leave() { t = std::thread::id(); } } leave { callingThread };
            return call();
        }

        /** Waits up to 10 s for `heard` to hold. Restarts arrive later, on the plug-in's message
            thread, and not only for the call under test: the first activation announces its latency
            too, and may be heard after everything that follows it. */
        template <typename Condition>
        bool waitFor (Condition&& heard)
        {
            for (int i = 0; i < 1000 && ! heard(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            return heard();
        }
    };

    /** The component state inside a .vstpreset file: its 'Comp' chunk. */
    std::vector<char> componentStateOf (const std::string& presetFile)
    {
        std::ifstream in (presetFile, std::ios::binary);
        const std::vector<char> file ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        const auto int64At = [&file] (size_t at) { int64 v = 0; std::memcpy (&v, file.data() + at, 8); return v; };
        const auto int32At = [&file] (size_t at) { int32 v = 0; std::memcpy (&v, file.data() + at, 4); return v; };

        if (file.size() < 48 || std::memcmp (file.data(), "VST3", 4) != 0)
            return {};

        const auto list = (size_t) int64At (40);  // header: id, version, 32-character class ID, list offset
        if (list + 8 > file.size() || std::memcmp (file.data() + list, "List", 4) != 0)
            return {};

        for (int32 i = 0, n = int32At (list + 4); i < n && list + 8 + (size_t) (i + 1) * 20 <= file.size(); ++i)
        {
            const size_t entry = list + 8 + (size_t) i * 20;
            const auto offset = (size_t) int64At (entry + 4), size = (size_t) int64At (entry + 12);
            if (std::memcmp (file.data() + entry, "Comp", 4) == 0 && offset + size <= file.size())
                return { file.begin() + (long) offset, file.begin() + (long) (offset + size) };
        }
        return {};
    }

    std::string presetPath (const char* name)
    {
        const char* folder = std::getenv ("TARNWICK_VST3_PRESETS");
        return std::string (folder != nullptr ? folder : TARNWICK_VST3_PRESETS_DIR) + "/" + name + ".vstpreset";
    }

    std::u16string title (const Vst::ParameterInfo& info)
    {
        return std::u16string (reinterpret_cast<const char16_t*> (info.title));
    }
} // namespace

TEST (LockingHost, LoadingAPresetAndReactivatingNeverCallBackIntoTheHostsLock)
{
    tarnwick_vst3::Module module;
    ASSERT_NE (module.factory, nullptr);

    PClassInfo componentClass {}, controllerClass {};
    ASSERT_EQ (module.factory->getClassInfo (0, &componentClass), kResultOk);
    ASSERT_EQ (module.factory->getClassInfo (1, &controllerClass), kResultOk);

    HostApplication hostApplication;
    LockingHandler host;

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (module.factory->createInstance (componentClass.cid, Vst::IComponent_iid, (void**) &component), kResultOk);
    ASSERT_EQ (module.factory->createInstance (controllerClass.cid, Vst::IEditController_iid, (void**) &controller), kResultOk);
    ASSERT_EQ (component->initialize (&hostApplication), kResultOk);
    ASSERT_EQ (controller->initialize (&hostApplication), kResultOk);

    // Hosts may connect the two halves directly.
    Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentPoint), kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerPoint), kResultOk);
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor), kResultOk);

    host.controller = controller;
    host.processor = processor;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk && title (info) == u"Lookahead Time")
            host.lookaheadTimeId = info.id;
    }
    ASSERT_NE (host.lookaheadTimeId, 0u);
    ASSERT_EQ (controller->setComponentHandler (&host), kResultOk);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    host.underHostLock ([&] { return processor->setupProcessing (setup); });
    host.underHostLock ([&] { return component->setActive (true); });

    // Loud Master sets the lookahead to 5 ms (2 ms by default): the values and the latency change.
    Stream state;
    state.bytes = componentStateOf (presetPath ("Loud Master"));
    ASSERT_FALSE (state.bytes.empty());

    const auto loaded = host.underHostLock ([&]
    {
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        const auto a = component->setState (&state);
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        const auto b = controller->setComponentState (&state);
        return a == kResultOk && (b == kResultOk || b == kNotImplemented);
    });
    EXPECT_TRUE (loaded);

    // The latency is taken up when the host activates the plug-in again.
    host.underHostLock ([&] { return component->setActive (false); });
    host.underHostLock ([&] { return component->setActive (true); });

    // When the host hears of the change, the controller already holds the loaded values: the
    // lookahead at 5 ms (the top of its range) and its latency.
    const int32 wanted = Vst::kParamValuesChanged | Vst::kLatencyChanged;
    EXPECT_TRUE (host.waitFor ([&]
    {
        return (host.restartFlags.load() & wanted) == wanted && std::abs (host.lookaheadSeenAtRestart.load() - 1.0) < 1e-6
                   && host.latencySeenAtRestart.load() == 240u;
    })) << "restart flags heard: " << host.restartFlags.load() << ", lookahead seen: " << host.lookaheadSeenAtRestart.load()
        << ", latency seen: " << host.latencySeenAtRestart.load();

    EXPECT_EQ (host.restartsInsideHostCalls.load(), 0);
    EXPECT_EQ (host.restartsThatNeverGotTheLock.load(), 0);

    host.underHostLock ([&] { return component->setActive (false); });
    controller->setComponentHandler (nullptr);
    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    componentPoint->release();
    controllerPoint->release();
    processor->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}
