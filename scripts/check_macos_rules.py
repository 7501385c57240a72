#!/usr/bin/env python3
"""The source rules of the macOS backend, checked on clang's own syntax trees.

scripts/check-macos.sh has clang dump, as JSON, the syntax tree of every backend source (the
declarations under the `platform` namespace, -ast-dump-filter=platform) and of the project's
declarations of the Apple API, and hands the files to this walk. Nothing here reads C++ text:
every fact comes from the tree clang built.

Rules (each diagnostic names its rule in brackets):
  pool       Every block literal in the backend, and every backend function handed to an Apple
             call as a C callback (a tap callback, a thread entry), opens with @autoreleasepool:
             the queues, threads and run loops that call them drain no pool of the backend's.
  main       A message to an AppKit class that the declarations mark main-thread-only (the
             VENNICK_MAIN_THREAD marking, as Apple marks its main-actor classes), or a call of a
             backend function so marked, sits in a function carrying that marking or in a block
             sent to the main queue; never in another block (it runs on a queue or thread of its
             own).
  ownership  The out-value of a Copy or Create call is handed to an owner (Owned<...>, adoptCF,
             CFBridgingRelease) in the very next statement; CFRelease is called only by the owners
             themselves (Owned's destructor, releaseObject), so a value is never released twice.
  nil        Every element of an array or dictionary literal is provably non-nil (a literal, or a
             value whose type is _Nonnull): a nil element raises.
  dlsym      A function looked up with dlsym("Name") is cast to decltype(&::Name), the declared
             function's own pointer type.
  constant   Every constant of the platform headers that has a namesake in the Apple API is
             compared with it by a static_assert in the backend.

Usage: check_macos_rules.py DECLARATIONS_DUMP BACKEND_DUMP...
Prints one line per fault (file:line: error: ... [rule]) and exits 1 when there is any.
"""

import json
import re
import sys

BACKEND = re.compile(r"/platform/macos/(?!declarations/)[^/]+$")
PLATFORM_HEADER = re.compile(r"/platform/[^/]+\.h$")
DECLARATIONS = re.compile(r"/platform/macos/declarations/")
APPKIT_DECLARATIONS = re.compile(r"/platform/macos/declarations/AppKit/")
OWNER_TYPE = re.compile(r"\bOwned<")
OWNER_CALLS = {"adoptCF", "CFBridgingRelease"}
RELEASE_CALLS = {"CFRelease", "CGDisplayModeRelease"}
RELEASE_OWNERS = {"~Owned", "releaseObject"}
MAIN_MARK = "SwiftAttrAttr"
FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl"}
INTEGER = re.compile(r"(const )?((unsigned|signed) )?(bool|char|short|int|long|long long|u?int\d+_t)")


def load(path):
    """The JSON objects of one dump (clang writes one per matching declaration)."""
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


class Tree:
    """Gives every node its parent and its position. clang writes a location's file and line only
    when they differ from the previous location written, so positions are followed in the order
    the dump gives them."""

    def __init__(self, roots):
        self.nodes = []
        for root in roots:
            self.file, self.line = "", 0
            self._walk(root, None)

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

    def _walk(self, node, parent):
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
        for child in node.get("inner", []):
            if isinstance(child, dict):
                self._walk(child, node)


def inner(node):
    return [c for c in node.get("inner", []) if isinstance(c, dict)]


def strip(node):
    while node and node.get("kind") in (
        "ImplicitCastExpr",
        "ParenExpr",
        "ExprWithCleanups",
        "MaterializeTemporaryExpr",
        "CXXBindTemporaryExpr",
        "ConstantExpr",
    ):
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


def descendants(node):
    for child in inner(node):
        yield child
        yield from descendants(child)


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


class Check:
    def __init__(self, declarations, backend):
        self.faults = []
        decl_tree = Tree(declarations)
        self.main_classes, self.sdk_functions, self.sdk_constants = set(), set(), set()
        for node in decl_tree.nodes:
            kind, at = node.get("kind"), node["_at"][0]
            if not DECLARATIONS.search(at):
                continue
            if kind == "ObjCInterfaceDecl" and APPKIT_DECLARATIONS.search(at):
                if any(c.get("kind") == MAIN_MARK for c in inner(node)):
                    self.main_classes.add(node.get("name"))
            elif kind == "FunctionDecl":
                self.sdk_functions.add(node.get("name"))
            elif kind in ("EnumConstantDecl", "VarDecl") and node.get("name"):
                self.sdk_constants.add(node["name"])
        self.tree = Tree(backend)
        self.main_functions = {
            n.get("name")
            for n in self.tree.nodes
            if n.get("kind") in FUNCTIONS and self.in_backend(n)
            and any(c.get("kind") == MAIN_MARK for c in inner(n))
        }

    def in_backend(self, node):
        return bool(BACKEND.search(node["_at"][0]))

    def fault(self, node, message, rule):
        file, line = node["_at"]
        self.faults.append(f"{file}:{line}: error: {message} [{rule}]")

    # ---- pool ------------------------------------------------------------------------------

    @staticmethod
    def opens_with_pool(body):
        statements = inner(body) if body else []
        return bool(statements) and statements[0].get("kind") == "ObjCAutoreleasePoolStmt"

    @staticmethod
    def body_of(decl):
        bodies = [c for c in inner(decl) if c.get("kind") == "CompoundStmt"]
        return bodies[-1] if bodies else None

    def pools(self):
        callbacks = set()
        for node in self.tree.nodes:
            if not self.in_backend(node):
                continue
            if node.get("kind") == "BlockExpr":
                decl = next((c for c in inner(node) if c.get("kind") == "BlockDecl"), None)
                if decl and not self.opens_with_pool(self.body_of(decl)):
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
        for node in self.tree.nodes:
            if node.get("kind") == "FunctionDecl" and node.get("name") in callbacks and \
                    self.in_backend(node):
                body = self.body_of(node)
                if body and not self.opens_with_pool(body):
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
                return any(c.get("kind") == MAIN_MARK for c in inner(up))
        return False

    def main_thread(self):
        for node in self.tree.nodes:
            if not self.in_backend(node):
                continue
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
                name = callee_name(node)
                if name in self.main_functions and not self.on_main(node):
                    self.fault(node, f"call of the main-thread function '{name}' off the main "
                               "thread", "main")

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

    def ownership(self):
        for node in self.tree.nodes:
            if node.get("kind") != "CallExpr" or not self.in_backend(node):
                continue
            name = callee_name(node) or ""
            if name in RELEASE_CALLS:
                function = enclosing_function(node)
                if not function or function.get("name") not in RELEASE_OWNERS:
                    self.fault(node, f"{name} outside the owners (Owned, releaseObject): a value "
                               "an owner holds would be released twice", "ownership")
                continue
            if "Copy" not in name and "Create" not in name:
                continue
            for argument in inner(node)[1:]:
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

    # ---- nil ---------------------------------------------------------------------------------

    def literals(self):
        for node in self.tree.nodes:
            if node.get("kind") not in ("ObjCArrayLiteral", "ObjCDictionaryLiteral") or \
                    not self.in_backend(node):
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
        for node in self.tree.nodes:
            if node.get("kind") != "CallExpr" or callee_name(node) != "dlsym" or \
                    not self.in_backend(node):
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

    def constants(self):
        asserted = set()
        for node in self.tree.nodes:
            if node.get("kind") == "StaticAssertDecl" and self.in_backend(node):
                asserted |= {d["referencedDecl"]["name"] for d in descendants(node)
                             if d.get("kind") == "DeclRefExpr" and "referencedDecl" in d}
        seen = set()
        for node in self.tree.nodes:
            kind, name = node.get("kind"), node.get("name")
            if kind not in ("EnumConstantDecl", "VarDecl") or name in seen or \
                    not PLATFORM_HEADER.search(node["_at"][0]):
                continue
            if kind == "VarDecl":
                qual, desugared = type_of(node)
                if not INTEGER.fullmatch(desugared or qual):
                    continue
            seen.add(name)
            if name in self.sdk_constants and name not in asserted:
                self.fault(node, f"the platform constant '{name}' crosses into the SDK and no "
                           "static_assert in the backend compares it with the SDK's", "constant")

    def run(self):
        self.pools()
        self.main_thread()
        self.ownership()
        self.literals()
        self.lookups()
        self.constants()
        return sorted(set(self.faults))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    faults = Check(load(argv[1]), [obj for path in argv[2:] for obj in load(path)]).run()
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
