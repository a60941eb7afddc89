// The framework's module hook for its object factory (JNqrFactory::getInstance). The effect
// editors' widgets build their objects through their build's factory directly and never ask the
// framework for the module's; a library or program with the reverb editors answers the hall's.
// Weak and in an object file of its own, so that a program that brings its own hook (the channel
// strip's) keeps that one.
#include <new>

#include "jframework/model_factory.h"
#include "jreverb/reverb_plugin.h"

namespace jframework_fx {

__attribute__((weak)) JNqrFactory* createNqrPluginFactory()
{
    return new (std::nothrow) jreverb_fx::JNqrPluginFactory(jreverb_fx::reverbVariant(jreverb_fx::kBuildAulix));
}

}  // namespace jframework_fx
