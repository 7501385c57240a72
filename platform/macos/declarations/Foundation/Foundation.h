// Declarations of the Foundation classes and functions the macOS backend uses, written from
// Apple's documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <Foundation/NSObjectBase.h>

@class NSURL;

// ---- Exceptions and errors -------------------------------------------------------------------

@interface NSException : NSObject
@property(readonly, copy) NSString* name;
@property(readonly, copy) NSString* reason;
@end

@interface NSError : NSObject
@property(readonly) NSInteger code;
@end

// ---- Strings ---------------------------------------------------------------------------------

typedef NSUInteger NSStringEncoding;
enum { NSUTF8StringEncoding = 4 };

@interface NSString : NSObject
- (instancetype)initWithBytes:(const void*)bytes
                       length:(NSUInteger)len
                     encoding:(NSStringEncoding)encoding;
@property(readonly) NSUInteger length;
@property(readonly) const char* UTF8String;
@end

// ---- Collections (index access only; the literals' factory methods) ---------------------------

@interface NSArray<__covariant ObjectType> : NSObject
+ (instancetype)arrayWithObjects:(const ObjectType[])objects count:(NSUInteger)cnt;
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndex:(NSUInteger)index;
@end

@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
+ (instancetype)arrayWithCapacity:(NSUInteger)numItems;
- (void)addObject:(ObjectType)anObject;
@end

// ---- URLs ------------------------------------------------------------------------------------

@interface NSURL : NSObject
// Empty path: nil. nil path: raises NSInvalidArgumentException.
+ (NSURL*)fileURLWithPath:(NSString*)path;
+ (instancetype)URLWithString:(NSString*)URLString;
+ (instancetype)URLWithString:(NSString*)URLString
    encodingInvalidCharacters:(BOOL)encodingInvalidCharacters API_AVAILABLE_MACOS(14.0);
@property(readonly, copy) NSString* absoluteString;
@property(readonly, copy) NSString* path;
@property(readonly, copy) NSString* scheme;
@property(readonly, getter=isFileURL) BOOL fileURL;
- (NSURL*)URLByAppendingPathComponent:(NSString*)pathComponent;
@property(readonly, copy) NSURL* URLByDeletingLastPathComponent;
@property(readonly, copy) NSURL* URLByStandardizingPath;
// A reference URL converted to a path URL; a path URL itself; nil for a URL that is not a file URL
// or whose resource is no longer reachable. macOS 10.6.
@property(readonly, copy) NSURL* filePathURL;
@end

// ---- File manager ----------------------------------------------------------------------------

typedef NSUInteger NSSearchPathDirectory;
enum { NSDesktopDirectory = 12 };
typedef NSUInteger NSSearchPathDomainMask;
enum { NSUserDomainMask = 1 };

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (BOOL)fileExistsAtPath:(NSString*)path;
- (BOOL)fileExistsAtPath:(NSString*)path isDirectory:(BOOL*)isDirectory;
- (NSArray<NSString*>*)contentsOfDirectoryAtPath:(NSString*)path error:(NSError**)error;
- (NSString*)displayNameAtPath:(NSString*)path;
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

// ---- User defaults, temporary directory, process information ---------------------------------

@interface NSUserDefaults : NSObject
@property(class, readonly, strong) NSUserDefaults* standardUserDefaults;
- (NSString*)stringForKey:(NSString*)defaultName;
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

// ---- Threads and timers ----------------------------------------------------------------------

@interface NSThread : NSObject
- (instancetype)initWithBlock:(void (^)(void))block;
- (void)start;
@end

@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block;
- (void)invalidate;
@end
