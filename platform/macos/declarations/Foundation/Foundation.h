// Declarations of the Foundation classes and functions the macOS backend uses, written from
// Apple's documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <Foundation/NSObjectBase.h>

@class NSURL;

NS_ASSUME_NONNULL_BEGIN

// ---- Exceptions and errors -------------------------------------------------------------------

@interface NSException : NSObject
@property(readonly, copy) NSString* name;
@property(nullable, readonly, copy) NSString* reason;
@end

@interface NSError : NSObject
@property(readonly) NSInteger code;
@end

// ---- Strings ---------------------------------------------------------------------------------

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

@interface NSString : NSObject
// nil when the bytes are not in the encoding.
- (nullable instancetype)initWithBytes:(const void*)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
@property(readonly) NSUInteger length;
@property(nullable, readonly) const char* UTF8String;
@end

// ---- Collections (index access only; the literals' factory methods) ---------------------------

@interface NSArray<__covariant ObjectType> : NSObject
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndex:(NSUInteger)index;
@end

@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
+ (instancetype)arrayWithCapacity:(NSUInteger)numItems;
- (void)addObject:(ObjectType)anObject;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject
// nil when no value has the key.
- (nullable ObjectType)objectForKey:(KeyType)aKey;
@end

// ---- Notifications ---------------------------------------------------------------------------

typedef NSString* NSNotificationName;

@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name;
@property(nullable, readonly, copy) NSDictionary* userInfo;
@end

@interface NSOperationQueue : NSObject
// The queue whose operations run on the main thread.
@property(class, readonly, strong) NSOperationQueue* mainQueue;
@end

@interface NSNotificationCenter : NSObject
// Runs the block on the queue for each notification of the name (nil: any) from the object (nil:
// any sender); the centre keeps the block until the returned token is removed. macOS 10.6.
- (id<NSObject>)addObserverForName:(nullable NSNotificationName)name
                            object:(nullable id)obj
                             queue:(nullable NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block;
@end

// ---- URLs ------------------------------------------------------------------------------------

@interface NSURL : NSObject
// Empty path: nil. nil path: raises NSInvalidArgumentException.
+ (NSURL*)fileURLWithPath:(NSString*)path;
// nil for text the parser rejects.
+ (nullable instancetype)URLWithString:(NSString*)URLString;
+ (nullable instancetype)URLWithString:(NSString*)URLString
             encodingInvalidCharacters:(BOOL)encodingInvalidCharacters API_AVAILABLE_MACOS(14.0);
@property(nullable, readonly, copy) NSString* absoluteString;
@property(nullable, readonly, copy) NSString* path;
@property(nullable, readonly, copy) NSString* scheme;
@property(readonly, getter=isFileURL) BOOL fileURL;
- (nullable NSURL*)URLByAppendingPathComponent:(NSString*)pathComponent;
@property(nullable, readonly, copy) NSURL* URLByDeletingLastPathComponent;
@property(nullable, readonly, copy) NSURL* URLByStandardizingPath;
// A reference URL converted to a path URL; a path URL itself; nil for a URL that is not a file URL
// or whose resource is no longer reachable. macOS 10.6.
@property(nullable, readonly, copy) NSURL* filePathURL;
@end

// ---- File manager ----------------------------------------------------------------------------

typedef NS_ENUM(NSUInteger, NSSearchPathDirectory) { NSDesktopDirectory = 12 };
typedef NS_OPTIONS(NSUInteger, NSSearchPathDomainMask) { NSUserDomainMask = 1 };

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (BOOL)fileExistsAtPath:(NSString*)path;
- (BOOL)fileExistsAtPath:(NSString*)path isDirectory:(nullable BOOL*)isDirectory;
- (nullable NSArray<NSString*>*)contentsOfDirectoryAtPath:(NSString*)path
                                                    error:(NSError* _Nullable* _Nullable)error;
- (NSString*)displayNameAtPath:(NSString*)path;
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

// ---- User defaults, temporary directory, process information ---------------------------------

@interface NSUserDefaults : NSObject
@property(class, readonly, strong) NSUserDefaults* standardUserDefaults;
- (nullable NSString*)stringForKey:(NSString*)defaultName;
@end

VENNICK_OBJC_EXTERN NSString* NSTemporaryDirectory(void);

typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly) NSTimeInterval systemUptime;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@property(readonly) NSOperatingSystemVersion operatingSystemVersion API_AVAILABLE_MACOS(10.10);
@end

// Activities (NSActivityOptions is NS_OPTIONS(uint64_t)). Values from Apple's documentation
// of ProcessInfo.ActivityOptions, numbers confirmed by the generated bindings (docs.rs
// rust-macios, .NET's NSActivityOptions).
typedef NS_OPTIONS(uint64_t, NSActivityOptions) {
  NSActivityIdleSystemSleepDisabled = (1ULL << 20),
  NSActivityUserInitiated = (0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled),
  NSActivityUserInitiatedAllowingIdleSystemSleep = (NSActivityUserInitiated &
                                                    ~NSActivityIdleSystemSleepDisabled),
  NSActivityLatencyCritical = 0xFF00000000ULL,
};

@interface NSProcessInfo (Activities)
- (id<NSObject>)beginActivityWithOptions:(NSActivityOptions)options
                                  reason:(NSString*)reason API_AVAILABLE_MACOS(10.9);
@end

// ---- Threads and timers ----------------------------------------------------------------------

// Quality of service classes (an NSInteger enumeration); the value is Apple's documented 0x21.
typedef NS_ENUM(NSInteger, NSQualityOfService) { NSQualityOfServiceUserInteractive = 0x21 };

@interface NSThread : NSObject
- (instancetype)initWithBlock:(void (^)(void))block;
- (void)start;
@property NSQualityOfService qualityOfService API_AVAILABLE_MACOS(10.10);
@end

@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block;
- (void)invalidate;
@end

NS_ASSUME_NONNULL_END
