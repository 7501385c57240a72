// Declarations of the CoreFoundation calls the macOS backend uses, written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define VENNICK_EXTERN_C extern "C"
#else
#define VENNICK_EXTERN_C extern
#endif

#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_RETURNS_NOT_RETAINED __attribute__((cf_returns_not_retained))
#define CF_CONSUMED __attribute__((cf_consumed))
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#define CF_EXTERN VENNICK_EXTERN_C
#define API_AVAILABLE_MACOS(version) __attribute__((availability(macos, introduced = version)))

// The kinds the SDK gives its enumerations when compiled as C++ (Apple's CFAvailability.h, as
// quoted by the Swift project's interop tests and Apple's open-source CoreFoundation):
// CF_ENUM(T, Name) makes Name an enumeration with underlying type T, to which no integer converts
// implicitly; CF_OPTIONS(T, Name) makes Name a plain typedef of T, its constants an anonymous
// enumeration of that type (so that options combine with |).
#define CF_ENUM(_type, _name) \
  enum _name : _type _name;   \
  enum _name : _type
#define CF_OPTIONS(_type, _name) \
  _type _name;                   \
  enum : _name

// Nullability as the SDK has it: pointers inside an assume-nonnull region are _Nonnull unless
// marked _Nullable (the SDK's CoreGraphics, HIServices and Foundation headers are such regions).
// A value that may be missing and whose nullability was not confirmed is _Null_unspecified.
// Core Foundation's own headers are no such region and carry no nullability: every pointer of
// theirs is unspecified, here as in the SDK (Swift imports them all as implicitly unwrapped), so
// nothing in this file is annotated and a CF value reaching a nonnull parameter warns nowhere.
#define CF_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define CF_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef const struct CF_BRIDGED_TYPE(NSURL) __CFURL* CFURLRef;
typedef const struct CF_BRIDGED_TYPE(NSArray) __CFArray* CFArrayRef;
typedef struct CF_BRIDGED_TYPE(NSMutableArray) __CFArray* CFMutableArrayRef;
typedef const struct CF_BRIDGED_TYPE(NSDictionary) __CFDictionary* CFDictionaryRef;
typedef struct CF_BRIDGED_TYPE(NSMutableDictionary) __CFDictionary* CFMutableDictionaryRef;
typedef const struct CF_BRIDGED_TYPE(NSNumber) __CFNumber* CFNumberRef;
typedef const struct CF_BRIDGED_TYPE(NSNumber) __CFBoolean* CFBooleanRef;
typedef const struct CF_BRIDGED_TYPE(id) __CFAllocator* CFAllocatorRef;
typedef struct CF_BRIDGED_TYPE(NSMachPort) __CFMachPort* CFMachPortRef;
typedef struct CF_BRIDGED_TYPE(id) __CFRunLoop* CFRunLoopRef;
typedef struct CF_BRIDGED_TYPE(id) __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct CF_BRIDGED_TYPE(NSTimer) __CFRunLoopTimer* CFRunLoopTimerRef;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef CFStringRef CFRunLoopMode;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

// Number types: CF_ENUM(CFIndex, CFNumberType).
typedef CF_ENUM(CFIndex, CFNumberType) {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberDoubleType = 13,
};

// The built-in encodings are an enumeration of the CFStringEncoding type (a UInt32).
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };
static const CFIndex kCFNotFound = -1;

// The callback tables of the collections that retain their members; only their addresses are
// taken.
typedef struct CFArrayCallBacks CFArrayCallBacks;
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;
CF_EXTERN const CFArrayCallBacks kCFTypeArrayCallBacks;
CF_EXTERN const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
CF_EXTERN const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// The default allocator is NULL.
CF_EXTERN const CFAllocatorRef kCFAllocatorDefault;
CF_EXTERN const CFBooleanRef kCFBooleanTrue;
CF_EXTERN const CFBooleanRef kCFBooleanFalse;
// Declared as the extern constant it is (its text is not part of any contract).
CF_EXTERN const CFRunLoopMode kCFRunLoopCommonModes;
CF_EXTERN const CFRunLoopMode kCFRunLoopDefaultMode;

// Base
CF_EXTERN CFTypeRef CFRetain(CFTypeRef cf);
CF_EXTERN void CFRelease(CFTypeRef cf);
CF_EXTERN CFTypeID CFGetTypeID(CFTypeRef cf);
CF_EXTERN Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// Equal objects have equal hashes (Apple's CFHash page).
CF_EXTERN CFHashCode CFHash(CFTypeRef cf);

// Strings
CF_EXTERN CFTypeID CFStringGetTypeID(void);
CF_EXTERN CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                              CFIndex numBytes, CFStringEncoding encoding,
                                              Boolean isExternalRepresentation) CF_RETURNS_RETAINED;
CF_EXTERN CFIndex CFStringGetLength(CFStringRef theString);
CF_EXTERN CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CF_EXTERN Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// The characters in `range` as bytes of `encoding` (all of them, embedded U+0000 included): the
// number of characters converted; `*usedBufLen` the bytes written. A NULL buffer only measures.
CF_EXTERN CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                                   UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                                   CFIndex maxBufLen, CFIndex* usedBufLen);

// URLs
CF_EXTERN CFTypeID CFURLGetTypeID(void);
CF_EXTERN CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) CF_RETURNS_RETAINED;
CF_EXTERN CFStringRef CFURLGetString(CFURLRef anURL);

// Arrays
CF_EXTERN CFTypeID CFArrayGetTypeID(void);
CF_EXTERN CFIndex CFArrayGetCount(CFArrayRef theArray);
// The member may be NULL (an array with NULL-tolerant callbacks may hold it): the backend checks.
CF_EXTERN const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
CF_EXTERN CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFArrayCallBacks* callBacks)
    CF_RETURNS_RETAINED;
CF_EXTERN void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);

// Dictionaries
CF_EXTERN CFTypeID CFDictionaryGetTypeID(void);
CF_EXTERN CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
CF_EXTERN const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
CF_EXTERN void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys,
                                            const void** values);
CF_EXTERN CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks) CF_RETURNS_RETAINED;
CF_EXTERN void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key,
                                    const void* value);

// Numbers and booleans
CF_EXTERN CFTypeID CFNumberGetTypeID(void);
CF_EXTERN Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CF_EXTERN CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType,
                                     const void* valuePtr) CF_RETURNS_RETAINED;
CF_EXTERN CFTypeID CFBooleanGetTypeID(void);
CF_EXTERN Boolean CFBooleanGetValue(CFBooleanRef boolean);
CF_EXTERN CFTypeID CFNullGetTypeID(void);

// Mach ports and the run loop
CF_EXTERN CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator,
                                                           CFMachPortRef port,
                                                           CFIndex order) CF_RETURNS_RETAINED;
// The teardown of a tap (invalidate, then remove its source).
CF_EXTERN void CFMachPortInvalidate(CFMachPortRef port);
CF_EXTERN CFRunLoopRef CFRunLoopGetMain(void);
CF_EXTERN void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CF_EXTERN void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source,
                                     CFRunLoopMode mode);
// A thread's own run loop: the thread's loop, running it, handing it blocks and waking it.
CF_EXTERN CFRunLoopRef CFRunLoopGetCurrent(void);
CF_EXTERN void CFRunLoopRun(void);
// `mode` is a mode name or an array of them; the block is copied before the call returns.
CF_EXTERN void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, void (^block)(void));
CF_EXTERN void CFRunLoopWakeUp(CFRunLoopRef rl);
CF_EXTERN CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CF_EXTERN CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(
    CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags flags,
    CFIndex order, void (^block)(CFRunLoopTimerRef timer)) CF_RETURNS_RETAINED;
CF_EXTERN void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);

// ---- Unicode text: UTF-16 strings, normalization, character sets, composed characters, case ----
// Declared as Apple's CoreFoundation headers have them, with no nullability on their pointers
// (Swift imports them implicitly unwrapped). All are older than macOS 10.5.

typedef unsigned short UInt16;
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
// The mutable string shares its struct with the immutable one; the SDK marks it with
// objc_bridge_mutable, which leaves the struct's bridge to NSString in place.
typedef struct __attribute__((objc_bridge_mutable(NSMutableString))) __CFString* CFMutableStringRef;
typedef const struct CF_BRIDGED_TYPE(NSLocale) __CFLocale* CFLocaleRef;
typedef const struct CF_BRIDGED_TYPE(NSCharacterSet) __CFCharacterSet* CFCharacterSetRef;

// The forms of Unicode Standard Annex #15: D 0, KD 1, C 2, KC 3.
typedef CF_ENUM(CFIndex, CFStringNormalizationForm) {
  kCFStringNormalizationFormD = 0,
  kCFStringNormalizationFormKD = 1,
  kCFStringNormalizationFormC = 2,
  kCFStringNormalizationFormKC = 3,
};

// The predefined sets, numbered from 1 (control); only the one the backend asks for is declared.
typedef CF_ENUM(CFIndex, CFCharacterSetPredefinedSet) {
  kCFCharacterSetWhitespaceAndNewline = 3,
};

// A string of UTF-16 units (copied; a byte order mark among them is kept as a character), and the
// units of a range of a string.
CF_EXTERN CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                                   CFIndex numChars) CF_RETURNS_RETAINED;
CF_EXTERN void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// maxLength 0: no limit.
CF_EXTERN CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                       CFStringRef theString) CF_RETURNS_RETAINED;
CF_EXTERN void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm);
// A NULL locale: the canonical (non-localized) case mapping.
CF_EXTERN void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef locale);
// The range of the composed character sequence that holds the unit at theIndex (0 to length - 1).
CF_EXTERN CFRange CFStringGetRangeOfComposedCharactersAtIndex(CFStringRef theString,
                                                              CFIndex theIndex);
// A predefined set (the Get rule: not to be released).
CF_EXTERN CFCharacterSetRef
CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier);
CF_EXTERN Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef theSet, UTF32Char theChar);
