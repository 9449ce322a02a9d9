// see StandinObject.h: classes, selectors, method lookup, reference counting and autorelease
// pools of the stand-in runtime.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>
#include <unordered_set>

#include "StandinObject.h"

// Gives message sends their target functions and keeps objects alive by counting. A lookup takes a
// receiver and a selector, searches the class chain, and returns the function, a stub for a null
// receiver, or aborts. Classes live in one process-wide table that registerClasses fills once,
// which has to happen before classNamed can find them. Objects are freed when their count falls to
// zero, either directly through release or later, when the autorelease pool holding them is
// popped. Pools are stacked per thread in a shared table behind one lock.
extern "C" void standinNilMethod(void);
extern "C" void standinNilStretMethod(void);

namespace {

// Objects created minus objects destroyed. It orders no other memory, so relaxed operations are
// enough.
std::atomic<long> liveCount{0};

// Interned selector names: a selector is the address of its name in this set (node-based, so
// the address stays put).
struct SelectorTable {
    // Guards names, since any thread may register a selector.
    std::mutex lock;
    std::unordered_set<std::string> names;
};

// Both tables live as long as the process (classes are never freed): no destructor runs at
// exit while another thread may still send messages.
SelectorTable& selectors() {
    static auto* table = new SelectorTable();
    return *table;
}

// Has no lock of its own. The table is filled inside registerClasses, whose call_once makes the
// entries visible to threads that pass through it.
std::unordered_map<std::string, Class>& classTable() {
    static auto* table = new std::unordered_map<std::string, Class>();
    return *table;
}

// A class receiver is searched through classMethods and an instance through instanceMethods, each
// from the most derived class upwards, so an override hides the inherited method. Returns null if
// the chain has none.
IMP findMethod(objc_object* receiver, SEL selector) {
    if (auto* asClass = dynamic_cast<objc_class*>(receiver)) {
        for (Class c = asClass; c != nullptr; c = c->superclass) {
            auto found = c->classMethods.find(selector);
            if (found != c->classMethods.end()) return found->second;
        }
        return nullptr;
    }
    for (Class c = receiver->isa; c != nullptr; c = c->superclass) {
        auto found = c->instanceMethods.find(selector);
        if (found != c->instanceMethods.end()) return found->second;
    }
    return nullptr;
}

// The selector can be printed as text because sel_registerName hands out the address of the name
// itself.
[[noreturn]] void unrecognised(objc_object* receiver, SEL selector) {
    const auto* asClass = dynamic_cast<objc_class*>(receiver);
    std::fprintf(stderr, "stand-in runtime: unrecognized selector %s sent to %s%s\n",
                 reinterpret_cast<const char*>(selector), asClass != nullptr ? "class " : "instance of ",
                 asClass != nullptr ? asClass->name.c_str() : receiver->isa->name.c_str());
    std::abort();
}

// Autorelease pools per thread, innermost last; each holds the objects handed to it. Kept in a
// table by kernel thread id rather than in thread-local storage, which the library variant's
// leak checker cannot walk in a library loaded at run time.
struct PoolFrame {
    // Serves only as the key that popAutoreleasePool looks for.
    objc_object* pool;
    // Each entry stands for one release still owed; an object autoreleased twice is listed twice.
    std::vector<objc_object*> objects;
};

struct PoolStacks {
    // A thread uses only its own stack, but another thread's insert can restructure the map, so
    // every access takes the lock.
    std::mutex lock;
    std::unordered_map<pid_t, std::vector<PoolFrame>> byThread;
};

PoolStacks& poolStacks() {
    static auto* stacks = new PoolStacks();
    return *stacks;
}

}  // namespace

objc_class::objc_class(const char* className, Class superclassOf, objc_object* (*allocator)(Class))
    : objc_object(nullptr), name(className), superclass(superclassOf), allocate(allocator) {}

// Never returns null, so a caller can jump to the result unchecked. A null receiver is answered
// before any lookup, which would read through it.
extern "C" IMP standinLookup(id receiver, SEL selector) {
    if (receiver == nullptr) return standinNilMethod;
    IMP found = findMethod(receiver, selector);
    if (found == nullptr) unrecognised(receiver, selector);
    return found;
}

// Differs from standinLookup only in the stub handed back for a null receiver.
extern "C" IMP standinLookupStret(id receiver, SEL selector) {
    if (receiver == nullptr) return standinNilStretMethod;
    IMP found = findMethod(receiver, selector);
    if (found == nullptr) unrecognised(receiver, selector);
    return found;
}

extern "C" SEL sel_registerName(const char* name) {
    SelectorTable& table = selectors();
    std::lock_guard<std::mutex> hold(table.lock);
    // insert returns the existing entry for a known name, so equal names give the same pointer and
    // selectors can be compared by address.
    auto inserted = table.names.insert(name).first;
    return reinterpret_cast<SEL>(const_cast<char*>(inserted->c_str()));
}

extern "C" Class objc_getClass(const char* name) {
    // Makes sure the table is filled before the first query. A register function must not call
    // this, as it would re-enter the running call_once.
    standin::registerClasses();
    auto found = classTable().find(name);
    return found == classTable().end() ? nullptr : found->second;
}

extern "C" void objc_enumerationMutation(id collection) {
    std::fprintf(stderr, "stand-in runtime: collection %p mutated while enumerated\n", static_cast<void*>(collection));
    std::abort();
}

namespace standin {

Class defineClass(const char* name, Class superclass, objc_object* (*allocator)(Class)) {
    auto* created = new objc_class(name, superclass, allocator);
    // Defining a name again replaces the entry; the earlier class object stays allocated.
    classTable()[name] = created;
    return created;
}

// Unlike objc_getClass, this does not trigger registration, and it aborts on an unknown name
// instead of returning null.
Class classNamed(const char* name) {
    auto entry = classTable().find(name);
    Class found = entry == classTable().end() ? nullptr : entry->second;
    if (found == nullptr) {
        std::fprintf(stderr, "stand-in runtime: no class %s\n", name);
        std::abort();
    }
    return found;
}

void registerClasses() {
    static std::once_flag once;
    // Threads that arrive meanwhile wait until all groups are done. The groups run in this order,
    // so a later one can look up classes of an earlier one.
    std::call_once(once, [] {
        registerFoundationClasses();
        registerCoreFoundationClasses();
        registerCoreMediaClasses();
        registerAVFoundationClasses();
        registerStreamClasses();
    });
}

id retain(const void* object) {
    auto* o = static_cast<objc_object*>(const_cast<void*>(object));
    // Class objects are not counted. Relaxed order suffices because the caller must already hold a
    // reference that keeps the object alive.
    if (o != nullptr && dynamic_cast<objc_class*>(o) == nullptr) o->references.fetch_add(1, std::memory_order_relaxed);
    return o;
}

void release(const void* object) {
    auto* o = static_cast<objc_object*>(const_cast<void*>(object));
    if (o == nullptr || dynamic_cast<objc_class*>(o) != nullptr) return;
    // Yields the count before the decrement, so 1 means that this was the last reference.
    // Acquire-release order lets the deleting thread see the other threads' earlier writes.
    const long before = o->references.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        delete o;
    } else if (before < 1) {
        std::fprintf(stderr, "stand-in runtime: over-release of %s %p\n", o->isa->name.c_str(), object);
        std::abort();
    }
}

// Leaves the count alone: the caller's reference passes to the innermost pool, which releases it
// when popped.
id autorelease(const void* object) {
    auto* o = static_cast<objc_object*>(const_cast<void*>(object));
    if (o == nullptr) return nullptr;
    PoolStacks& stacks = poolStacks();
    std::lock_guard<std::mutex> hold(stacks.lock);
    std::vector<PoolFrame>& poolStack = stacks.byThread[gettid()];
    if (poolStack.empty()) {
        // As on the platform: the object is leaked, with a note.
        std::fprintf(stderr, "stand-in runtime: %s %p autoreleased with no pool in place - just leaking\n",
                     o->isa->name.c_str(), object);
        return o;
    }
    poolStack.back().objects.push_back(o);
    return o;
}

void pushAutoreleasePool(objc_object* pool) {
    PoolStacks& stacks = poolStacks();
    std::lock_guard<std::mutex> hold(stacks.lock);
    stacks.byThread[gettid()].push_back(PoolFrame{pool, {}});
}

void popAutoreleasePool(objc_object* pool) {
    // Releasing a pool also releases the pools pushed after it. The objects are released outside
    // the lock: freeing one may release others.
    std::vector<PoolFrame> popped;
    {
        PoolStacks& stacks = poolStacks();
        std::lock_guard<std::mutex> hold(stacks.lock);
        std::vector<PoolFrame>& poolStack = stacks.byThread[gettid()];
        // With pools A, B and C pushed in that order, popping B takes C and then B and leaves A in
        // place.
        while (!poolStack.empty()) {
            popped.push_back(std::move(poolStack.back()));
            poolStack.pop_back();
            if (popped.back().pool == pool) break;
        }
        // Drops the entry of a thread without pools, so ended threads don't pile up in the table.
        // poolStack is dangling after this.
        if (poolStack.empty()) stacks.byThread.erase(gettid());
    }
    // The popped frames are already off the stack, so anything autoreleased during these releases
    // goes to the next outer pool.
    for (const PoolFrame& frame : popped) {
        for (objc_object* o : frame.objects) release(o);
    }
}

// A count of 2 to the power of 40 keeps ordinary releases from ever reaching zero. Call it once
// per object, as each call also takes one off the live count.
void markImmortal(objc_object* object) {
    object->references.store(long(1) << 40, std::memory_order_relaxed);
    countObjectDestroyed();
}

bool isKindOf(const void* object, Class wanted) {
    auto* o = static_cast<objc_object*>(const_cast<void*>(object));
    if (o == nullptr) return false;
    // Starts with the object's own class, so an object is a kind of its exact class too.
    for (Class c = o->isa; c != nullptr; c = c->superclass) {
        if (c == wanted) return true;
    }
    return false;
}

void wrongObject(const void* object, const char* className) {
    std::fprintf(stderr, "stand-in runtime: %p is not a %s\n", object, className);
    std::abort();
}

long liveObjects() { return liveCount.load(std::memory_order_relaxed); }
void countObjectCreated() { liveCount.fetch_add(1, std::memory_order_relaxed); }
void countObjectDestroyed() { liveCount.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace standin
