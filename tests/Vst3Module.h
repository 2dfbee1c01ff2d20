/*
 * Loads the built plugin module the way a host does and holds it for a test's lifetime: the
 * constructor opens the library, calls ModuleEntry and fetches the factory, and the destructor
 * undoes these in reverse. A failed step leaves handle null, entered false or factory null, which
 * callers can check in the public fields.
 */
#pragma once

// The built VST3 module opened the way a host does (dlopen, ModuleEntry, GetPluginFactory), with
// nothing but the SDK's interface headers: no JUCE on this side.

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace tarnwick_vst3
{
    inline std::string modulePath()
    {
        // The environment variable, when set, overrides the path built in at compile time.
        if (const char* p = std::getenv ("TARNWICK_VST3_SO"))
            return p;
        return TARNWICK_VST3_SO;
    }

    class Module
    {
    public:
        Module()
        {
            // RTLD_NOW resolves every symbol at load, so an unresolved one fails here instead of
            // at a later call.
            handle = dlopen (modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return;

            using EntryFn = bool (*) (void*);
            if (auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry")))
                entered = entry (handle);

            using FactoryFn = Steinberg::IPluginFactory* (*)();
            if (auto get = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory")))
                factory = get();
        }

        ~Module()
        {
            // The factory is released before ModuleExit and dlclose, while its code is still
            // loaded.
            if (factory != nullptr)
                factory->release();

            if (handle != nullptr)
            {
                using ExitFn = bool (*)();
                if (auto exitFn = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit")))
                    exitFn();
                dlclose (handle);
            }
        }

        // A copy would release the factory and close the handle a second time.
        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

        void* handle = nullptr;
        bool entered = false;
        Steinberg::IPluginFactory* factory = nullptr;
    };
} // namespace tarnwick_vst3
