/*
 * Declares the property calls that an audio server host makes on the driver's objects, each naming
 * its target by object ID and address. Existence, settability and size are separate queries, and a
 * host normally asks for the size before it reads. Results go to caller-owned pointers, with the
 * status returned.
 */
#pragma once
// The property slots of the driver table, answered from tables of values per object class.

#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::mic {

Boolean HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                    const AudioObjectPropertyAddress* address);
OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                            const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                             const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                             UInt32* outSize);
// dataSize is the room at outData: lists shrink to the identifiers that fit, other values fail
// when short.
OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                         const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                         UInt32 dataSize, UInt32* outSize, void* outData);
OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                         const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                         UInt32 dataSize, const void* data);

}  // namespace ostrel::mic
