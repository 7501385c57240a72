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
// marked _Nullable (the SDK's CoreFoundation, CoreGraphics, HIServices and Foundation headers are
// such regions). A value that may be missing and whose nullability was not confirmed is
// _Null_unspecified.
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

CF_ASSUME_NONNULL_BEGIN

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
CF_EXTERN const CFAllocatorRef _Nullable kCFAllocatorDefault;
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
CF_EXTERN CFStringRef _Nullable CFStringCreateWithBytes(
    CFAllocatorRef _Nullable alloc, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
    Boolean isExternalRepresentation) CF_RETURNS_RETAINED;
CF_EXTERN CFIndex CFStringGetLength(CFStringRef theString);
CF_EXTERN CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CF_EXTERN Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// The characters in `range` as bytes of `encoding` (all of them, embedded U+0000 included): the
// number of characters converted; `*usedBufLen` the bytes written. A NULL buffer only measures.
CF_EXTERN CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                                   UInt8 lossByte, Boolean isExternalRepresentation,
                                   UInt8* _Nullable buffer, CFIndex maxBufLen,
                                   CFIndex* _Nullable usedBufLen);

// URLs
CF_EXTERN CFTypeID CFURLGetTypeID(void);
CF_EXTERN CFURLRef _Nullable CFURLCopyAbsoluteURL(CFURLRef relativeURL) CF_RETURNS_RETAINED;
CF_EXTERN CFStringRef CFURLGetString(CFURLRef anURL);

// Arrays
CF_EXTERN CFTypeID CFArrayGetTypeID(void);
CF_EXTERN CFIndex CFArrayGetCount(CFArrayRef theArray);
// UNCONFIRMED: the nullability of the member (an array with NULL-tolerant callbacks may hold
// NULL; Apple's page does not say); unspecified here, and the backend checks it.
CF_EXTERN const void* _Null_unspecified CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
CF_EXTERN CFMutableArrayRef _Nullable CFArrayCreateMutable(
    CFAllocatorRef _Nullable allocator, CFIndex capacity,
    const CFArrayCallBacks* _Nullable callBacks) CF_RETURNS_RETAINED;
CF_EXTERN void CFArrayAppendValue(CFMutableArrayRef theArray, const void* _Nullable value);

// Dictionaries
CF_EXTERN CFTypeID CFDictionaryGetTypeID(void);
CF_EXTERN CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
CF_EXTERN const void* _Nullable CFDictionaryGetValue(CFDictionaryRef theDict,
                                                     const void* _Nullable key);
CF_EXTERN void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict,
                                            const void* _Nullable* _Nullable keys,
                                            const void* _Nullable* _Nullable values);
CF_EXTERN CFMutableDictionaryRef _Nullable CFDictionaryCreateMutable(
    CFAllocatorRef _Nullable allocator, CFIndex capacity,
    const CFDictionaryKeyCallBacks* _Nullable keyCallBacks,
    const CFDictionaryValueCallBacks* _Nullable valueCallBacks) CF_RETURNS_RETAINED;
CF_EXTERN void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* _Nullable key,
                                    const void* _Nullable value);

// Numbers and booleans
CF_EXTERN CFTypeID CFNumberGetTypeID(void);
CF_EXTERN Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CF_EXTERN CFNumberRef _Nullable CFNumberCreate(CFAllocatorRef _Nullable allocator,
                                               CFNumberType theType,
                                               const void* valuePtr) CF_RETURNS_RETAINED;
CF_EXTERN CFTypeID CFBooleanGetTypeID(void);
CF_EXTERN Boolean CFBooleanGetValue(CFBooleanRef boolean);
CF_EXTERN CFTypeID CFNullGetTypeID(void);

// Mach ports and the run loop
CF_EXTERN CFRunLoopSourceRef _Nullable CFMachPortCreateRunLoopSource(
    CFAllocatorRef _Nullable allocator, CFMachPortRef port, CFIndex order) CF_RETURNS_RETAINED;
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
CF_EXTERN CFRunLoopTimerRef _Nullable CFRunLoopTimerCreateWithHandler(
    CFAllocatorRef _Nullable allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
    CFOptionFlags flags, CFIndex order, void (^block)(CFRunLoopTimerRef timer)) CF_RETURNS_RETAINED;
CF_EXTERN void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);

CF_ASSUME_NONNULL_END

// ---- Unicode text: UTF-16 strings, normalization, character sets, composed characters, case ----
// Declared as Apple's CoreFoundation headers have them, outside any assume-nonnull region: their
// pointers carry no nullability (Swift imports them implicitly unwrapped), written out here as
// _Null_unspecified. All are older than macOS 10.5.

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
CF_EXTERN CFStringRef _Null_unspecified CFStringCreateWithCharacters(
    CFAllocatorRef _Null_unspecified alloc, const UniChar* _Null_unspecified chars,
    CFIndex numChars) CF_RETURNS_RETAINED;
CF_EXTERN void CFStringGetCharacters(CFStringRef _Null_unspecified theString, CFRange range,
                                     UniChar* _Null_unspecified buffer);
// maxLength 0: no limit.
CF_EXTERN CFMutableStringRef _Null_unspecified CFStringCreateMutableCopy(
    CFAllocatorRef _Null_unspecified alloc, CFIndex maxLength,
    CFStringRef _Null_unspecified theString) CF_RETURNS_RETAINED;
CF_EXTERN void CFStringNormalize(CFMutableStringRef _Null_unspecified theString,
                                 CFStringNormalizationForm theForm);
// A NULL locale: the canonical (non-localized) case mapping.
CF_EXTERN void CFStringLowercase(CFMutableStringRef _Null_unspecified theString,
                                 CFLocaleRef _Null_unspecified locale);
// The range of the composed character sequence that holds the unit at theIndex (0 to length - 1).
CF_EXTERN CFRange CFStringGetRangeOfComposedCharactersAtIndex(
    CFStringRef _Null_unspecified theString, CFIndex theIndex);
// A predefined set (the Get rule: not to be released).
CF_EXTERN CFCharacterSetRef _Null_unspecified CFCharacterSetGetPredefined(
    CFCharacterSetPredefinedSet theSetIdentifier);
CF_EXTERN Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef _Null_unspecified theSet,
                                                      UTF32Char theChar);
