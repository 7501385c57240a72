// The Objective-C base of the Foundation declarations: BOOL, NSInteger, the NSObject protocol and
// root class, written for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#if defined(__cplusplus)
#define VENNICK_OBJC_EXTERN extern "C"
#else
#define VENNICK_OBJC_EXTERN extern
#endif

#define API_AVAILABLE_MACOS_CLASS(version) \
  __attribute__((availability(macos, introduced = version)))

#if defined(__arm64__) || defined(__aarch64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif
#if defined(__cplusplus)
#define nil nullptr
#else
#define nil ((void*)0)
#endif
#define YES __objc_yes
#define NO __objc_no

// NS_ENUM and NS_OPTIONS are CF_ENUM and CF_OPTIONS; NS_ASSUME_NONNULL regions are
// CF_ASSUME_NONNULL regions.
#define NS_ENUM(_type, _name) CF_ENUM(_type, _name)
#define NS_OPTIONS(_type, _name) CF_OPTIONS(_type, _name)
#define NS_ASSUME_NONNULL_BEGIN CF_ASSUME_NONNULL_BEGIN
#define NS_ASSUME_NONNULL_END CF_ASSUME_NONNULL_END
// Apple marks the API that belongs to the main thread (its main actor) with a Swift attribute;
// the check's source rules read that marking (scripts/check_macos_rules.py, rule "main").
#define NS_SWIFT_UI_ACTOR __attribute__((swift_attr("@UIActor")))

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;

@class NSString;

NS_ASSUME_NONNULL_BEGIN

@protocol NSObject
- (BOOL)isKindOfClass:(Class)aClass;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
- (BOOL)isKindOfClass:(Class)aClass;
@end

NS_ASSUME_NONNULL_END
