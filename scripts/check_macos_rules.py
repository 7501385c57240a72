#!/usr/bin/env python3
"""The source rules of the macOS helper, checked on clang's own syntax trees.

scripts/check-macos.sh has clang dump, as JSON, the syntax tree of every backend source
(platform/macos/*.mm) and every logic source (app/ channel/ trigger/ resolve/ capture/ actions/),
each whole: the file's own declarations and those of the project headers it includes (the C++
library comes precompiled and stays out). It also dumps the project's declarations of the Apple
API and lists their macros, and hands the files to this walk. Nothing here reads C++ text: every
fact comes from what clang built.

Rules (each diagnostic names its rule in brackets):
  pool       Every block literal in the backend, and every backend function handed to an Apple
             call as a C callback (a tap callback, a thread entry), opens with @autoreleasepool:
             the queues, threads and run loops that call them drain no pool of the backend's.
  main       In the backend, a message to an AppKit class that the declarations mark
             main-thread-only (the VENNICK_MAIN_THREAD marking, as Apple marks its main-actor
             classes), or a call of a function so marked, sits in a function whose definition
             carries that marking or in a block sent to the main queue; never in another block (it
             runs on a queue or thread of its own). A backend function so marked is marked in its
             platform header too, where the logic sees it.
  thread     In the logic, no call of a platform operation marked main-thread-only is reached from
             code that runs elsewhere: the tap's callback, tasks on serial queues, run loops of
             other threads and threads of their own, capture handlers. Calls are followed from
             function to function and into lambdas that run where they are written; a task handed
             to the main thread (or to a function that hands its task on) starts afresh there.
  ownership  The out-value of a Copy or Create call is handed to an owner (Owned<...>, adoptCF,
             CFBridgingRelease) in the very next statement; an owner adopts only a +1 reference
             (the result of a Create, Copy or Retain call, or a local holding one), retainCF never
             takes one (it would leak); the result of a Create or Copy function reached through a
             dlsym'd pointer, which no analyzer follows, goes to an owner in the same expression;
             CFRelease is called only by the owners themselves (Owned's destructor,
             releaseObject), so a value is never released twice.
  capture    A block literal in the backend (each one outlives the call that makes it: queues,
             timers, threads, run loops and completion handlers keep it) captures no reference, no
             view (string_view, span, reference_wrapper) and no pointer to a stack object.
  runloop    A block queued with CFRunLoopPerformBlock is followed by CFRunLoopWakeUp on the same
             loop in the same function: a sleeping loop does not look at its queued blocks.
  nil        Every element of an array or dictionary literal is provably non-nil (a literal, or a
             value whose type is _Nonnull): a nil element raises.
  dlsym      A function looked up with dlsym("Name") is cast to decltype(&::Name), the declared
             function's own pointer type.
  constant   Every integer constant of the platform headers has a namesake in the declarations of
             the Apple API (a constant or a macro), and is compared with it by a static_assert in
             the backend (directly, or through a constant that holds the platform's value). The
             constants of a scoped enumeration (enum class) are the platform's own and exempt.

Usage: check_macos_rules.py DECLARATIONS_DUMP DECLARATIONS_MACROS SOURCE_DUMP...
Prints one line per fault (file:line: error: ... [rule]) and exits 1 when there is any.
"""

import json
import re
import sys

BACKEND = re.compile(r"/platform/macos/(?!declarations/)[^/]+$")
PLATFORM_HEADER = re.compile(r"/platform/[^/]+\.h$")
LOGIC = re.compile(r"/(app|channel|trigger|resolve|capture|actions)/[^/]+\.(cpp|h)$")
DECLARATIONS = re.compile(r"/platform/macos/declarations/")
APPKIT_DECLARATIONS = re.compile(r"/platform/macos/declarations/AppKit/")
OWNER_TYPE = re.compile(r"\bOwned<")
OWNER_CALLS = {"adoptCF", "CFBridgingRelease"}
RETAIN_CALLS = {"CFRetain"}
RELEASE_CALLS = {"CFRelease", "CGDisplayModeRelease"}
RELEASE_OWNERS = {"~Owned", "releaseObject"}
MAIN_MARK = "SwiftAttrAttr"
FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl", "ObjCMethodDecl"}
INTEGER = re.compile(r"(const )?((unsigned|signed) )?(bool|char|short|int|long|long long|u?int\d+_t)")
WRAPPERS = ("ImplicitCastExpr", "ParenExpr", "ExprWithCleanups", "MaterializeTemporaryExpr",
            "CXXBindTemporaryExpr", "ConstantExpr")
CASTS = WRAPPERS + ("CXXStaticCastExpr", "CXXConstCastExpr", "CXXReinterpretCastExpr",
                    "CStyleCastExpr", "CXXFunctionalCastExpr")
VIEWS = re.compile(r"\bstd::(basic_string_view|string_view|span|reference_wrapper)\b")
NULLS = ("CXXNullPtrLiteralExpr", "GNUNullExpr")

# Where the platform runs a task it is handed: the platform operation, the position of the task
# among its arguments, and the thread (None: the main thread). CFRunLoopPerformBlock on the main
# run loop (its first argument a call of CFRunLoopGetMain) runs there too.
MAIN = None
HANDOFFS = {
    "platform::dispatchAsyncMain": (0, MAIN),
    "platform::NSTimerScheduledRepeating": (1, MAIN),
    "platform::dispatchAsync": (1, "a serial queue's thread"),
    "platform::NSThreadStart": (0, "a thread of its own"),
    "platform::CFRunLoopPerformBlock": (1, "the thread of another run loop"),
    "platform::CGEventTapCreate": (4, "the tap's thread"),
    "platform::SCShareableContentGet": (2, "a capture handler's thread"),
    "platform::SCScreenshotManagerCaptureImage": (2, "a capture handler's thread"),
}


def load(path):
    """The JSON objects of one dump (one per translation unit, or one per declaration)."""
    text = open(path, encoding="utf-8").read()
    decoder = json.JSONDecoder()
    objects, at = [], 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at >= len(text):
            return objects
        if text[at] != "{":  # a heading line between dumps
            at = text.index("\n", at) + 1
            continue
        obj, at = decoder.raw_decode(text, at)
        objects.append(obj)


def macros(path):
    """The names of the object-like macros the declarations define (from clang -E -dD)."""
    names, file = set(), ""
    marker = re.compile(r'^# \d+ "([^"]*)"')
    define = re.compile(r"^#define ([A-Za-z_]\w*)(?!\()")
    for line in open(path, encoding="utf-8", errors="replace"):
        m = marker.match(line)
        if m:
            file = m.group(1)
            continue
        m = define.match(line)
        if m and DECLARATIONS.search(file):
            names.add(m.group(1))
    return names


class Tree:
    """One translation unit: every node with its parent and position, and its declarations by id.
    clang writes a location's file and line only when they differ from the previous location
    written, so positions are followed in the order the dump gives them."""

    def __init__(self, roots):
        self.nodes, self.by_id = [], {}
        for root in roots:
            self.file, self.line = "", 0
            self._walk(root)

    def _bare(self, loc):
        if not isinstance(loc, dict):
            return None
        if "spellingLoc" in loc or "expansionLoc" in loc:
            self._bare(loc.get("spellingLoc"))
            return self._bare(loc.get("expansionLoc"))
        if "offset" not in loc:
            return None
        if "file" in loc:
            self.file = loc["file"]
        if "line" in loc:
            self.line = loc["line"]
        return (self.file, self.line)

    def _walk(self, root):
        stack = [(root, None)]
        while stack:
            node, parent = stack.pop()
            node["_parent"] = parent
            position = None
            if "loc" in node:
                position = self._bare(node["loc"])
            if "range" in node:
                begin = self._bare(node["range"].get("begin"))
                self._bare(node["range"].get("end"))
                position = position or begin
            node["_at"] = position or (parent["_at"] if parent else ("", 0))
            self.nodes.append(node)
            if "id" in node and node.get("kind", "").endswith("Decl"):
                self.by_id.setdefault(node["id"], node)
            for child in reversed(inner(node)):
                stack.append((child, node))


def inner(node):
    children = [c for c in node.get("inner", []) if isinstance(c, dict)]
    if node.get("kind") == "LambdaExpr":
        # A lambda's class holds its call operator, whose body is the lambda's own body: the tree
        # gives it once more under the lambda expression, where it runs.
        children = [c for c in children if c.get("kind") != "CXXRecordDecl"]
    return children


def strip(node, kinds=WRAPPERS):
    while node and node.get("kind") in kinds:
        children = inner(node)
        node = children[0] if children else None
    return node


def callee_name(call):
    children = inner(call)
    if not children:
        return None
    target = strip(children[0])
    if target and target.get("kind") == "DeclRefExpr":
        return target.get("referencedDecl", {}).get("name")
    return None


def arguments(call):
    """The arguments of a call (a member call's object is not one)."""
    return inner(call)[1:]


def descendants(node):
    stack = list(reversed(inner(node)))
    while stack:
        child = stack.pop()
        yield child
        stack.extend(reversed(inner(child)))


def ancestors(node):
    node = node["_parent"]
    while node is not None:
        yield node
        node = node["_parent"]


def enclosing_function(node):
    for up in ancestors(node):
        if up.get("kind") in FUNCTIONS:
            return up
    return None


def type_of(node):
    t = node.get("type", {})
    return t.get("qualType", ""), t.get("desugaredQualType", "")


def class_name(qual_type):
    name = re.sub(r"\b(const|volatile|__strong|__weak|__unsafe_unretained|__autoreleasing)\b", "",
                  qual_type)
    name = re.sub(r"<.*>", "", name).replace("*", "").strip()
    return name.split()[-1] if name else ""


def marked(decl, own=False):
    """Whether a declaration carries the main-thread marking (with `own`, written on it, not
    inherited from an earlier declaration)."""
    return any(c.get("kind") == MAIN_MARK and not (own and c.get("inherited"))
               for c in inner(decl))


def qualified(decl):
    names = [decl.get("name", "")]
    for up in ancestors(decl):
        if up.get("kind") in ("NamespaceDecl", "CXXRecordDecl") and up.get("name"):
            names.append(up["name"])
    return "::".join(reversed(names))


def body_of(decl):
    bodies = [c for c in inner(decl) if c.get("kind") == "CompoundStmt"]
    return bodies[-1] if bodies else None


def opens_with_pool(body):
    statements = inner(body) if body else []
    return bool(statements) and statements[0].get("kind") == "ObjCAutoreleasePoolStmt"


class Body:
    """What one function or lambda of the logic does, for following it across translation units:
    the functions it calls, the tasks it hands to other functions, and which of its enclosing
    function's parameters it calls."""

    def __init__(self, name, at):
        self.name, self.at = name, at
        self.calls = []      # (callee key, callee name, position)
        self.handoffs = []   # (callee key, argument index, task, loop key)
        self.invokes = set()  # indices of the enclosing function's parameters it calls


class Check:
    def __init__(self, declarations, declared_macros):
        self.faults = set()
        decl_tree = Tree(declarations)
        self.main_classes, self.sdk_functions, self.sdk_constants = set(), set(), set()
        for node in decl_tree.nodes:
            kind, at = node.get("kind"), node["_at"][0]
            if not DECLARATIONS.search(at):
                continue
            if kind == "ObjCInterfaceDecl" and APPKIT_DECLARATIONS.search(at):
                if marked(node):
                    self.main_classes.add(node.get("name"))
            elif kind == "FunctionDecl":
                self.sdk_functions.add(node.get("name"))
            elif kind in ("EnumConstantDecl", "VarDecl") and node.get("name"):
                self.sdk_constants.add(node["name"])
        self.sdk_macros = declared_macros
        # Facts gathered unit by unit, judged once all are read.
        self.asserted = set()
        self.platform_constants = {}
        self.header_main, self.header_functions, self.backend_main = set(), {}, {}
        self.bodies, self.definitions, self.qualified_keys = [], {}, {}
        self.seen_logic = False

    def fault(self, node, message, rule):
        file, line = node["_at"]
        self.faults.add(f"{file}:{line}: error: {message} [{rule}]")

    # ---- one translation unit ----------------------------------------------------------------

    def unit(self, roots):
        self.tree = Tree(roots)
        self.decl = self.tree.by_id
        self.backend_nodes = [n for n in self.tree.nodes if BACKEND.search(n["_at"][0])]
        self.pools()
        self.main_thread()
        self.ownership()
        self.captures()
        self.wake_ups()
        self.literals()
        self.lookups()
        self.gather_constants()
        self.gather_marks()
        self.gather_logic()

    def referenced(self, ref):
        """The full declaration a reference names, when this unit holds it."""
        return self.decl.get(ref.get("id")) if ref else None

    def callee(self, call):
        """The declaration a call calls, when this unit holds it."""
        children = inner(call)
        if not children:
            return None
        target = strip(children[0])
        if not target:
            return None
        if target.get("kind") == "DeclRefExpr":
            return self.referenced(target.get("referencedDecl"))
        if target.get("kind") == "MemberExpr":
            return self.decl.get(target.get("referencedMemberDecl"))
        return None

    # ---- pool --------------------------------------------------------------------------------

    def pools(self):
        callbacks = set()
        for node in self.backend_nodes:
            if node.get("kind") == "BlockExpr":
                decl = next((c for c in inner(node) if c.get("kind") == "BlockDecl"), None)
                if decl and not opens_with_pool(body_of(decl)):
                    self.fault(node, "block literal does not open with @autoreleasepool", "pool")
            if node.get("kind") == "DeclRefExpr" and \
                    node.get("referencedDecl", {}).get("kind") == "FunctionDecl":
                up = node["_parent"]
                if not up or up.get("kind") not in ("ImplicitCastExpr", "UnaryOperator"):
                    continue
                if up.get("kind") == "ImplicitCastExpr" and \
                        up.get("castKind") != "FunctionToPointerDecay":
                    continue
                call = up["_parent"]
                while call and call.get("kind") in ("ImplicitCastExpr", "ParenExpr"):
                    up, call = call, call["_parent"]
                if call and call.get("kind") == "CallExpr" and inner(call)[0] is not up and \
                        callee_name(call) in self.sdk_functions | {"pthread_create"}:
                    callbacks.add(node["referencedDecl"]["name"])
        for node in self.backend_nodes:
            if node.get("kind") == "FunctionDecl" and node.get("name") in callbacks:
                body = body_of(node)
                if body and not opens_with_pool(body):
                    self.fault(node, f"callback '{node['name']}' does not open with "
                               "@autoreleasepool", "pool")

    # ---- main --------------------------------------------------------------------------------

    def on_main(self, node):
        """Whether the code at `node` runs on the main thread, by its marking."""
        for up in ancestors(node):
            kind = up.get("kind")
            if kind == "BlockDecl":
                block = up["_parent"]
                call = block["_parent"] if block else None
                while call and call.get("kind") in ("ImplicitCastExpr", "ParenExpr"):
                    call = call["_parent"]
                if call and call.get("kind") == "CallExpr" and \
                        callee_name(call) in ("dispatch_async", "dispatch_sync", "dispatch_after"):
                    queue = strip(inner(call)[1]) if len(inner(call)) > 1 else None
                    if queue and queue.get("kind") == "CallExpr" and \
                            callee_name(queue) == "dispatch_get_main_queue":
                        return True
                return False
            if kind in FUNCTIONS:
                return marked(up, own=True)
        return False

    def main_thread(self):
        for node in self.backend_nodes:
            kind = node.get("kind")
            if kind == "ObjCMessageExpr":
                if node.get("receiverKind") == "class":
                    receiver = class_name(node.get("classType", {}).get("qualType", ""))
                elif node.get("receiverKind") == "instance" and inner(node):
                    receiver = class_name(type_of(strip(inner(node)[0]) or inner(node)[0])[0])
                else:
                    continue
                if receiver in self.main_classes and not self.on_main(node):
                    self.fault(node, f"AppKit call [{receiver} {node.get('selector')}] outside a "
                               "function marked VENNICK_MAIN_THREAD or a block sent to the main "
                               "queue", "main")
            elif kind == "CallExpr":
                callee = self.callee(node)
                if callee and callee.get("kind") in FUNCTIONS and marked(callee) and \
                        not self.on_main(node):
                    self.fault(node, f"call of the main-thread function '{callee.get('name')}' "
                               "off the main thread", "main")

    def gather_marks(self):
        for node in self.tree.nodes:
            if node.get("kind") not in FUNCTIONS or "mangledName" not in node:
                continue
            at = node["_at"][0]
            if PLATFORM_HEADER.search(at):
                self.header_functions.setdefault(node["mangledName"], node.get("name"))
                if marked(node, own=True):
                    self.header_main.add(node["mangledName"])
            elif BACKEND.search(at) and body_of(node) and marked(node, own=True):
                self.backend_main.setdefault(node["mangledName"], (node["_at"], node.get("name")))

    # ---- ownership ---------------------------------------------------------------------------

    def owned_in(self, statement, var_id):
        for node in [statement, *descendants(statement)]:
            if node.get("kind") != "DeclRefExpr" or \
                    node.get("referencedDecl", {}).get("id") != var_id:
                continue
            for up in ancestors(node):
                kind = up.get("kind")
                if kind in ("CXXConstructExpr", "VarDecl", "CXXFunctionalCastExpr") and \
                        OWNER_TYPE.search(type_of(up)[0] + type_of(up)[1]):
                    return True
                if kind == "CallExpr" and callee_name(up) in OWNER_CALLS:
                    return True
                if up is statement:
                    break
        return False

    def looked_up(self, var):
        """The function a local pointer was looked up as (its initialiser casts dlsym's answer to
        decltype(&::Name)), or None."""
        decl = self.referenced(var)
        if not decl or decl.get("kind") != "VarDecl":
            return None
        init = strip(next(iter(inner(decl)), None))
        if init and init.get("kind") == "CXXReinterpretCastExpr":
            m = re.fullmatch(r"decltype\(&::(\w+)\)", type_of(init)[0])
            if m:
                return m.group(1)
        return None

    def plus_one(self, call):
        """The name of the function a call gets a +1 reference from (a Create or Copy function,
        or a Retain, whose result is a pointer), and whether it is reached through a pointer."""
        if not call or call.get("kind") != "CallExpr" or not inner(call):
            return None, False
        target = strip(inner(call)[0])
        if not target or target.get("kind") != "DeclRefExpr":
            return None, False
        ref = target.get("referencedDecl", {})
        through = False
        name = ref.get("name", "")
        if ref.get("kind") == "VarDecl":
            name, through = self.looked_up(ref) or "", True
        if not ("Create" in name or "Copy" in name or name in RETAIN_CALLS):
            return None, False
        if "*" not in type_of(call)[1] + type_of(call)[0] and not type_of(call)[0].startswith("CF"):
            return None, False
        return name, through

    def holds_plus_one(self, ref, function):
        """Whether a local variable holds a +1 reference: its initialiser is a +1 call, or it is
        the out-value of a Create or Copy call."""
        decl = self.referenced(ref)
        if not decl or decl.get("kind") != "VarDecl" or function is None:
            return False
        init = strip(next(iter(inner(decl)), None), CASTS)
        if init and self.plus_one(init)[0]:
            return True
        for node in descendants(function):
            if node.get("kind") == "UnaryOperator" and node.get("opcode") == "&":
                target = strip(inner(node)[0]) if inner(node) else None
                if target and target.get("referencedDecl", {}).get("id") == decl["id"]:
                    call = node["_parent"]
                    while call and call.get("kind") in WRAPPERS:
                        call = call["_parent"]
                    name = callee_name(call) if call and call.get("kind") == "CallExpr" else ""
                    if name and ("Copy" in name or "Create" in name):
                        return True
        return False

    def sinks(self):
        """Every owner taking a reference in the backend: (the owner's node, how it is named,
        the adopted argument)."""
        for node in self.backend_nodes:
            kind = node.get("kind")
            if kind == "CXXConstructExpr" and OWNER_TYPE.search("".join(type_of(node))):
                args = inner(node)
                if len(args) == 1 and not OWNER_TYPE.search("".join(type_of(strip(args[0]) or {}))):
                    yield node, "Owned", args[0]
            elif kind == "CallExpr" and callee_name(node) in OWNER_CALLS and arguments(node):
                yield node, callee_name(node), arguments(node)[0]

    def sink_of(self, expr):
        """The owner that takes `expr` as its reference, or None."""
        node, up = expr, expr["_parent"]
        while up is not None and up.get("kind") in CASTS:
            node, up = up, up["_parent"]
        if up is None:
            return None
        if up.get("kind") == "CXXConstructExpr" and OWNER_TYPE.search("".join(type_of(up))):
            return up
        if up.get("kind") == "CallExpr" and callee_name(up) in OWNER_CALLS and \
                arguments(up) and arguments(up)[0] is node:
            return up
        return None

    def ownership(self):
        for sink, owner, argument in self.sinks():
            value = strip(argument, CASTS)
            if not value or value.get("kind") in NULLS:
                continue
            if value.get("kind") == "IntegerLiteral" and value.get("value") == "0":
                continue
            if self.plus_one(value)[0]:
                continue
            if value.get("kind") == "DeclRefExpr" and \
                    self.holds_plus_one(value.get("referencedDecl"), enclosing_function(sink)):
                continue
            what = callee_name(value) if value.get("kind") == "CallExpr" else \
                value.get("referencedDecl", {}).get("name") if value.get("kind") == "DeclRefExpr" \
                else value.get("kind")
            self.fault(sink, f"{owner} adopts '{what}', which is not a +1 reference (the result of "
                       "a Create, Copy or Retain call, or a local holding one): the owner would "
                       "release a borrowed value (take it with retainCF, or own a copy)",
                       "ownership")
        for node in self.backend_nodes:
            if node.get("kind") != "CallExpr":
                continue
            name = callee_name(node) or ""
            if name == "retainCF" and arguments(node):
                made, _ = self.plus_one(strip(arguments(node)[0], CASTS))
                if made:
                    self.fault(node, f"retainCF takes a new reference to the +1 result of {made}, "
                               "which then leaks: adopt it (adoptCF)", "ownership")
            made, through = self.plus_one(node)
            if made and through and self.sink_of(node) is None:
                self.fault(node, f"the +1 result of {made}, called through the pointer dlsym "
                           "found, is not handed to an owner in the same expression (no analyzer "
                           "follows a call through a pointer)", "ownership")
            if name in RELEASE_CALLS:
                function = enclosing_function(node)
                if not function or function.get("name") not in RELEASE_OWNERS:
                    self.fault(node, f"{name} outside the owners (Owned, releaseObject): a value "
                               "an owner holds would be released twice", "ownership")
                continue
            if "Copy" not in name and "Create" not in name:
                continue
            for argument in arguments(node):
                argument = strip(argument)
                if not argument or argument.get("kind") != "UnaryOperator" or \
                        argument.get("opcode") != "&":
                    continue
                target = strip(inner(argument)[0]) if inner(argument) else None
                if not target or target.get("kind") != "DeclRefExpr" or \
                        target.get("referencedDecl", {}).get("kind") != "VarDecl":
                    continue
                var = target["referencedDecl"]
                function = enclosing_function(node)
                if not function or not any(d.get("kind") == "VarDecl" and d.get("id") == var["id"]
                                           for d in descendants(function)):
                    continue  # not a local of the caller's: a table or a global, not an out-value
                statement, block = node, node["_parent"]
                while block is not None and block.get("kind") != "CompoundStmt":
                    statement, block = block, block["_parent"]
                following = None
                if block is not None:
                    siblings = inner(block)
                    at = next(i for i, s in enumerate(siblings) if s is statement)
                    following = siblings[at + 1] if at + 1 < len(siblings) else None
                if following is None or not self.owned_in(following, var["id"]):
                    self.fault(node, f"the out-value '{var['name']}' of {name} is not handed to "
                               "an owner in the next statement", "ownership")

    # ---- capture -----------------------------------------------------------------------------

    def is_local(self, decl):
        """Whether a variable lives on a function's stack (a parameter, or a local that is not
        static)."""
        if decl.get("kind") == "ParmVarDecl":
            return True
        return decl.get("kind") == "VarDecl" and decl.get("storageClass") != "static" and \
            not decl.get("tls") and enclosing_function(decl) is not None

    def points_at_stack(self, decl):
        """The stack object a local pointer was made to point at, or None."""
        init = strip(next(iter(inner(decl)), None), CASTS)
        if init and init.get("kind") == "CallExpr" and callee_name(init) == "addressof":
            init = strip(arguments(init)[0]) if arguments(init) else None
        elif init and init.get("kind") == "UnaryOperator" and init.get("opcode") == "&":
            init = strip(inner(init)[0]) if inner(init) else None
        else:
            return None
        if not init or init.get("kind") != "DeclRefExpr":
            return None
        target = self.referenced(init.get("referencedDecl"))
        return target.get("name") if target and self.is_local(target) else None

    def captures(self):
        for node in self.backend_nodes:
            if node.get("kind") != "BlockExpr":
                continue
            call = node["_parent"]
            while call and call.get("kind") in WRAPPERS:
                call = call["_parent"]
            if call and call.get("kind") == "CallExpr" and callee_name(call) == "dispatch_sync":
                continue  # runs before the call returns
            decl = next((c for c in inner(node) if c.get("kind") == "BlockDecl"), None)
            if not decl:
                continue
            inside = {d.get("id") for d in descendants(decl)}
            reported = set()
            for ref in descendants(decl):
                if ref.get("kind") != "DeclRefExpr":
                    continue
                var = self.referenced(ref.get("referencedDecl"))
                if not var or var.get("id") in inside or var.get("id") in reported or \
                        var.get("kind") not in ("VarDecl", "ParmVarDecl") or not self.is_local(var):
                    continue
                if any(c.get("kind") == "BlocksAttr" for c in inner(var)):
                    continue  # a __block variable moves to the heap with the block
                qual, desugared = type_of(var)
                name = var.get("name")
                why = None
                if re.search(r"&\s*$", qual):
                    why = f"the reference '{name}'"
                elif VIEWS.search(qual + " " + desugared):
                    why = f"'{name}', a view of memory the block does not own"
                elif "*" in desugared or "*" in qual:
                    target = self.points_at_stack(var)
                    if target:
                        why = f"'{name}', the address of the stack object '{target}'"
                if why:
                    reported.add(var.get("id"))
                    self.fault(ref, f"block literal captures {why}: the block outlives the call "
                               "that makes it, and the object may be gone when it runs (capture "
                               "a value or shared ownership)", "capture")

    # ---- runloop -----------------------------------------------------------------------------

    @staticmethod
    def loop_key(call):
        """What names the run loop a call is given: a variable, or the function that gave it."""
        loop = strip(arguments(call)[0], CASTS) if arguments(call) else None
        if not loop:
            return None
        if loop.get("kind") == "DeclRefExpr":
            return ("variable", loop.get("referencedDecl", {}).get("id"))
        if loop.get("kind") == "CallExpr":
            return ("call", callee_name(loop))
        return None

    def wake_ups(self):
        for node in self.backend_nodes:
            if node.get("kind") != "CallExpr" or callee_name(node) != "CFRunLoopPerformBlock":
                continue
            function = enclosing_function(node)
            key = self.loop_key(node)
            later, after = False, False
            for other in descendants(function) if function else []:
                if other is node:
                    after = True
                elif after and other.get("kind") == "CallExpr" and \
                        callee_name(other) == "CFRunLoopWakeUp" and key and \
                        self.loop_key(other) == key:
                    later = True
                    break
            if not later:
                self.fault(node, "CFRunLoopPerformBlock is not followed by CFRunLoopWakeUp on the "
                           "same run loop: a sleeping loop runs the block only when something "
                           "else wakes it", "runloop")

    # ---- nil ---------------------------------------------------------------------------------

    def literals(self):
        for node in self.backend_nodes:
            if node.get("kind") not in ("ObjCArrayLiteral", "ObjCDictionaryLiteral"):
                continue
            for element in inner(node):
                # The value itself, under the conversions to the element type (which is _Nonnull
                # whatever the value is).
                value = element
                while value and value.get("kind") in (
                        "ImplicitCastExpr", "ParenExpr", "ExprWithCleanups"):
                    value = inner(value)[0] if inner(value) else None
                if not value:
                    continue
                if value.get("kind") in ("ObjCStringLiteral", "ObjCBoxedExpr") or \
                        "_Nonnull" in type_of(value)[0]:
                    continue
                self.fault(element, "an element of a collection literal may be nil (nothing "
                           "proves it non-nil)", "nil")

    # ---- dlsym -------------------------------------------------------------------------------

    def lookups(self):
        for node in self.backend_nodes:
            if node.get("kind") != "CallExpr" or callee_name(node) != "dlsym":
                continue
            literal = next((d for d in descendants(node) if d.get("kind") == "StringLiteral"),
                           None)
            if not literal:
                self.fault(node, "dlsym of a name that is not a literal", "dlsym")
                continue
            name = json.loads(literal["value"])
            function = enclosing_function(node) or node
            wanted = f"decltype(&::{name})"
            if not any(d.get("kind") == "CXXReinterpretCastExpr" and type_of(d)[0] == wanted
                       for d in descendants(function)):
                self.fault(node, f"the pointer dlsym(\"{name}\") finds is not cast to {wanted}",
                           "dlsym")

    # ---- constant ----------------------------------------------------------------------------

    def names_in(self, node, depth=0):
        """The names a static_assert compares: those it names, and those named by the
        initialisers of the constants it names."""
        names = set()
        for d in descendants(node):
            if d.get("kind") != "DeclRefExpr" or "referencedDecl" not in d:
                continue
            names.add(d["referencedDecl"].get("name"))
            decl = self.referenced(d["referencedDecl"])
            if decl and decl.get("kind") == "VarDecl" and depth < 4:
                names |= self.names_in(decl, depth + 1)
        return names

    def gather_constants(self):
        for node in self.backend_nodes:
            if node.get("kind") == "StaticAssertDecl":
                self.asserted |= self.names_in(node)
        for node in self.tree.nodes:
            kind, name = node.get("kind"), node.get("name")
            if kind not in ("EnumConstantDecl", "VarDecl") or name in self.platform_constants or \
                    not PLATFORM_HEADER.search(node["_at"][0]):
                continue
            # A scoped enumeration is the platform's own vocabulary (what a notice tells, say):
            # its constants never cross into the SDK, which has no scoped enumerations.
            if kind == "EnumConstantDecl" and \
                    (node.get("_parent") or {}).get("scopedEnumTag") is not None:
                continue
            if kind == "VarDecl":
                if enclosing_function(node) is not None:
                    continue
                qual, desugared = type_of(node)
                if not INTEGER.fullmatch(desugared or qual):
                    continue
            self.platform_constants[name] = node["_at"]

    # ---- thread: the logic's facts -----------------------------------------------------------

    def key_of(self, decl):
        if not decl:
            return None
        if "mangledName" in decl:
            return decl["mangledName"]
        return None

    def task(self, argument, params):
        """What an argument hands over as a task: a lambda, a function, or one of the enclosing
        function's parameters."""
        node = argument
        while node is not None:
            kind = node.get("kind")
            if kind == "LambdaExpr":
                return ("lambda", node)
            if kind == "DeclRefExpr":
                ref = node.get("referencedDecl", {})
                if ref.get("kind") == "FunctionDecl":
                    return ("function", self.key_of(self.referenced(ref)), ref.get("name"))
                if ref.get("id") in params:
                    return ("parameter", params[ref["id"]])
                return None
            if kind in CASTS or kind in ("CXXConstructExpr", "UnaryOperator"):
                node = inner(node)[0] if inner(node) else None
            elif kind == "CallExpr" and callee_name(node) in ("move", "forward"):
                node = arguments(node)[0] if arguments(node) else None
            else:
                return None
        return None

    def summarise(self, body, name, at, params, skip):
        """The Body of a function's or lambda's statements; lambdas handed to a call become
        Bodies of their own (whether they run there or elsewhere is decided once every unit is
        read), other lambdas run where they are written."""
        summary = Body(name, at)
        stack = list(reversed(inner(body)))
        while stack:
            node = stack.pop()
            if id(node) in skip:
                continue
            kind = node.get("kind")
            if kind in ("CallExpr", "CXXMemberCallExpr", "CXXOperatorCallExpr"):
                callee = self.callee(node)
                key = self.key_of(callee)
                if kind == "CXXOperatorCallExpr" and len(inner(node)) > 1:
                    obj = strip(inner(node)[1])
                    if obj and obj.get("kind") == "DeclRefExpr" and \
                            obj.get("referencedDecl", {}).get("id") in params:
                        summary.invokes.add(params[obj["referencedDecl"]["id"]])
                if key:
                    summary.calls.append((key, qualified(callee), node["_at"]))
                    args = arguments(node) if kind != "CXXOperatorCallExpr" else inner(node)[2:]
                    for index, argument in enumerate(args):
                        handed = self.task(argument, params)
                        if not handed:
                            continue
                        loop = None
                        if args and index > 0:
                            first = strip(args[0], CASTS)
                            if first and first.get("kind") == "CallExpr":
                                loop = qualified(self.callee(first) or {"name": ""})
                        if handed[0] == "lambda":
                            lambda_body = body_of(handed[1])
                            skip.add(id(handed[1]))
                            handed = ("lambda", self.summarise(
                                lambda_body, f"a lambda in {name}", handed[1]["_at"], params,
                                skip) if lambda_body else Body(name, handed[1]["_at"]))
                        summary.handoffs.append((key, index, handed, loop))
            stack.extend(reversed(inner(node)))
        return summary

    def gather_logic(self):
        for node in self.tree.nodes:
            at = node["_at"][0]
            if node.get("kind") in FUNCTIONS and PLATFORM_HEADER.search(at) and \
                    "mangledName" in node:
                self.qualified_keys.setdefault(qualified(node), node["mangledName"])
            if not LOGIC.search(at):
                continue
            self.seen_logic = True
            if node.get("kind") not in FUNCTIONS or "mangledName" not in node:
                continue
            body = body_of(node)
            if not body or node["mangledName"] in self.definitions:
                continue
            params = {p["id"]: i for i, p in
                      enumerate(c for c in inner(node) if c.get("kind") == "ParmVarDecl")}
            self.definitions[node["mangledName"]] = self.summarise(
                body, qualified(node), node["_at"], params, set())

    # ---- judged once every unit is read ------------------------------------------------------

    def finish(self):
        self.judge_constants()
        self.judge_marks()
        if self.seen_logic:
            self.judge_threads()
        return sorted(self.faults)

    def judge_constants(self):
        for name, at in self.platform_constants.items():
            node = {"_at": at}
            if name not in self.sdk_constants and name not in self.sdk_macros:
                self.fault(node, f"the platform constant '{name}' has no namesake in the "
                           "declarations of the Apple API: declare the SDK's own, so that the "
                           "backend can compare the two", "constant")
            elif name not in self.asserted:
                self.fault(node, f"the platform constant '{name}' crosses into the SDK and no "
                           "static_assert in the backend compares it with the SDK's", "constant")

    def judge_marks(self):
        for key, (at, name) in self.backend_main.items():
            if key in self.header_functions and key not in self.header_main:
                self.fault({"_at": at}, f"'{name}' is marked VENNICK_MAIN_THREAD here but not in "
                           "its platform header, where the logic would see it", "main")

    def judge_threads(self):
        handoffs = {}
        for name, (index, thread) in HANDOFFS.items():
            key = self.qualified_keys.get(name)
            if key:
                handoffs[key] = {index: thread}
            else:
                self.faults.add(f"{__file__}:1: error: no platform header declares '{name}', "
                                "which the thread rule follows [thread]")
        # Functions that hand a parameter of theirs on (directly, or in a lambda that calls it)
        # hand it to the same thread.
        changed = True
        while changed:
            changed = False
            for key, body in self.definitions.items():
                for callee, index, handed, _ in body.handoffs:
                    if index not in handoffs.get(callee, {}):
                        continue
                    thread = handoffs[callee][index]
                    passed = []
                    if handed[0] == "parameter":
                        passed = [handed[1]]
                    elif handed[0] == "lambda":
                        passed = sorted(handed[1].invokes)
                    for param in passed:
                        if param not in handoffs.setdefault(key, {}):
                            handoffs[key][param] = thread
                            changed = True

        def thread_of(callee, index, loop):
            if index not in handoffs.get(callee, {}):
                return False, None
            thread = handoffs[callee][index]
            if loop == "platform::CFRunLoopGetMain":
                thread = MAIN
            return True, thread

        roots = []

        def collect(body):
            for callee, index, handed, loop in body.handoffs:
                elsewhere, thread = thread_of(callee, index, loop)
                if elsewhere and thread is not MAIN:
                    roots.append((thread, handed))
                if handed[0] == "lambda":
                    collect(handed[1])

        for body in self.definitions.values():
            collect(body)

        reported = set()
        for thread, handed in roots:
            start = handed[1] if handed[0] == "lambda" else self.definitions.get(handed[1])
            if start is None:
                continue
            seen = set()
            stack = [(start, [start.name])]
            while stack:
                body, path = stack.pop()
                if id(body) in seen:
                    continue
                seen.add(id(body))
                for callee, name, at in body.calls:
                    if callee in self.header_main:
                        if (at, thread) in reported:
                            continue
                        reported.add((at, thread))
                        self.fault({"_at": at}, f"call of '{name}', which runs on the main thread "
                                   f"only, from code that runs on {thread} "
                                   f"({' -> '.join(path)})", "thread")
                    elif callee in self.definitions:
                        stack.append((self.definitions[callee], path + [name]))
                for callee, index, handed, loop in body.handoffs:
                    if thread_of(callee, index, loop)[0]:
                        continue  # runs elsewhere: a root of its own
                    if handed[0] == "lambda":
                        stack.append((handed[1], path))
                    elif handed[0] == "function" and handed[1] in self.definitions:
                        stack.append((self.definitions[handed[1]], path + [handed[2]]))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    check = Check(load(argv[1]), macros(argv[2]))
    for path in argv[3:]:
        check.unit(load(path))
    faults = check.finish()
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
