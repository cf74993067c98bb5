// A child made by fork() starts the library afresh, whatever another thread of the parent was doing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GCBase/exceptions.h"
#include "GenApi/INodeMap.h"
#include "GenApi/Synch.h"
#include "Tarvo/IZtConverter.h"
#include "Tarvo/IZtFiler.h"
#include "Tarvo/IZtFilter.h"
#include "Tarvo/IZtGraphData.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"
#include "pelkora_sdk/fork.h"
#include "common/file_io.h"
#include "fork_util.h"
#include "removal_trap.h"
#include "tl/world.h"

namespace {

using pelkora_sdk::testing_fork::wait_child;
using pelkora_sdk::tl::World;

// A child's own use of the simulated hardware: 0 when it found the cameras.
int use_world() {
    World& w = World::get();
    std::lock_guard<std::mutex> g(w.m);
    return w.cameras.empty() ? 1 : 0;
}

// A child's first use of the image-processing tables: the converters' dispatch tables, the pixel-format
// descriptions, the file kinds' format rows and the filers' kind information. 0 when all answered.
int use_image_processing() {
    using namespace Tarvo;
    const auto mono8 = static_cast<EZtPixelFormatNamingConvention_t>(0x01080001);
    bool ok = true;
    for (EZtConverterType_t type : {EZtConverterType_t::PixelFormat, EZtConverterType_t::Reverse}) {
        IZtConverterReleasable* c = CreateIZtConverter(type);
        ok = ok && c->GetIZtConverterInfo()->IsSupported(mono8);
        c->Release();
    }
    ok = ok && GetIZtPixelFormatInfo(mono8) != nullptr;
    for (EZtFilerType_t type : {EZtFilerType_t::StillImage, EZtFilerType_t::Video}) {
        IZtFilerReleasable* f = CreateIZtFiler(type);
        ok = ok && f->GetIZtFilerInfo()->GetFilerType() == type;
        if (auto* still = dynamic_cast<IZtStillImageFiler*>(f))
            ok = ok && still->IsSaveSupported(mono8, EZtStillImageFileFormat_t::Bitmap);
        f->Release();
    }
    return ok ? 0 : 1;
}

// Forks children while another thread is the first to call `use`, and has each child call it too. Each round
// runs in a process of its own, where nothing is made yet.
void ExpectChildrenUseWhileAnotherThreadMakesItFirst(int (*use)()) {
    int hung = 0, failed = 0;
    for (int round = 0; round < 20 && hung == 0 && failed == 0; ++round) {
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            std::atomic<bool> made{false};
            std::thread first([&] {
                use();
                made = true;
            });
            std::vector<pid_t> children;
            while (!made || children.size() < 2) {
                const pid_t child = fork();
                if (child == 0) _exit(use());
                if (child > 0) children.push_back(child);
            }
            first.join();
            int worst = 0;
            for (pid_t child : children) {
                const int code = wait_child(child, 5000);
                if (code != 0) worst = code < 0 ? 3 : 2;
            }
            _exit(worst);
        }
        const int code = wait_child(parent, 60000);
        if (code == 3 || code < 0) ++hung;
        if (code == 1 || code == 2) ++failed;
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

TEST(Fork, ChildrenUseTheWorldWhileAnotherThreadMakesItFirst) {
    // Why: the world and the kept-camera lock were made at their first use; a fork landing while another
    // thread made them left the static's guard taken in the child, whose first use then waited for ever.
    ExpectChildrenUseWhileAnotherThreadMakesItFirst(use_world);
}

TEST(Fork, ChildrenUseConvertersAndFilersWhileAnotherThreadMakesThemFirst) {
    // Why: their tables were made at their first use, which a thread without the interpreter lock may make
    // (a conversion, a save); a fork landing meanwhile left the static's guard taken in the child for ever.
    ExpectChildrenUseWhileAnotherThreadMakesItFirst(use_image_processing);
}

// Another thread holds `lock` for the life of the scope, as one of the parent's writing a node map would.
class HeldByAnotherThread {
public:
    explicit HeldByAnotherThread(GenApi::CLock& lock)
        : holder_([this, &lock] {
              lock.Lock();
              held_ = true;
              while (!done_) std::this_thread::yield();
              lock.Unlock();
          }) {
        while (!held_) std::this_thread::yield();
    }
    ~HeldByAnotherThread() {
        done_ = true;
        holder_.join();
    }

private:
    std::atomic<bool> held_{false}, done_{false};
    std::thread holder_;
};

TEST(Fork, ANodeMapLockOfTheParentIsClosedInTheChild) {
    // A thread the child does not have may hold the parent's lock: taking it is refused, never waited for.
    GenApi::CLock lock;
    HeldByAnotherThread held(lock);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int refused = 0;
        for (auto take : {+[](GenApi::CLock& l) { l.Lock(); }, +[](GenApi::CLock& l) { l.TryLock(); },
                          +[](GenApi::CLock& l) { l.TryLockFor(10); }}) {
            try {
                take(lock);
            } catch (const GenICam::LogicalErrorException& e) {
                refused += std::string(e.GetDescription()).find("before fork()") != std::string::npos;
            }
        }
        GenApi::CLock own;  // one the child makes is its own
        own.Lock();
        own.Unlock();
        _exit(refused == 3 ? 0 : 1);
    }
    EXPECT_EQ(wait_child(child, 10000), 0);
}

TEST(Fork, NoThreadOfTheChildHoldsALockOfTheParent) {
    // Why: a new thread of the child got the thread id (the stack) of the parent's holder and took its hold
    // for its own: it used the parent's node map and unlocked the hold; so did the forking thread its own.
    GenApi::CLock theirs, mine;
    HeldByAnotherThread held(theirs);
    mine.Lock();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // How many of a lock's uses the calling thread was refused, of three.
        auto refused = [](GenApi::CLock& l) {
            int n = !l.IsHeldByCurrentThread();
            for (auto use : {+[](GenApi::CLock& x) { x.TryLock(); }, +[](GenApi::CLock& x) { x.Unlock(); }}) {
                try {
                    use(l);
                } catch (const GenICam::LogicalErrorException&) {
                    ++n;
                }
            }
            return n;
        };
        int on_new_thread = 0;
        std::thread([&] { on_new_thread = refused(theirs) + refused(mine); }).join();
        const int here = refused(theirs) + refused(mine);
        _exit(on_new_thread == 6 && here == 6 && theirs.IsHeldByAnyThread() ? 0 : 1);
    }
    EXPECT_EQ(wait_child(child, 10000), 0);
    EXPECT_TRUE(mine.IsHeldByCurrentThread());  // the parent's holds are the parent's
    mine.Unlock();
}

TEST(Fork, AChildsExitLeavesTheParentsTemporaryFiles) {
    // The end of a process removes its temporary files still open; a child's end removes none of its parent's.
    const std::string path = ::testing::TempDir() + "fork_parents_recording.bin";
    pelkora_sdk::TempFile recording("Fork", path);
    recording.Write("abc", 3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::exit(0);  // runs the exit handlers
    EXPECT_EQ(wait_child(child, 10000), 0);
    recording.Commit();
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "abc");
}

// Where the child made while its parent ends saves: plain characters, which the end of the process (that
// destroys the test's statics before the library's exit handler runs) leaves as they are.
char g_late_save[4096];

TEST(Fork, AChildMadeWhileItsParentEndsSavesFiles) {
    // Why: the flag that refuses new temporary files once the process is ending was not the process's own: a
    // child forked while the parent ran its exit handlers (a daemon thread's fork) refused every save for good.
    const std::string recording_path = ::testing::TempDir() + "fork_ending_parent.bin";
    std::snprintf(g_late_save, sizeof g_late_save, "%sfork_late_save.bin", ::testing::TempDir().c_str());
    std::remove(g_late_save);
    const pid_t ending = fork();
    ASSERT_GE(ending, 0);
    if (ending == 0) {
        pelkora_sdk::TempFile recording("Fork", recording_path);  // still open at the end, so removed there
        // Stopped at that removal, after the exit handler has begun: a child is made there and saves.
        pelkora_sdk::testing_trap::trap_removals([] {
            const pid_t child = fork();
            if (child == 0) {
                try {
                    pelkora_sdk::save_bytes("Fork", g_late_save, "late", 4);
                } catch (...) {
                    _exit(1);
                }
                _exit(0);
            }
            _exit(child < 0 ? 2 : wait_child(child, 10000));
        });
        std::exit(0);
    }
    const int code = wait_child(ending, 20000);
    if (code == pelkora_sdk::testing_trap::kNoTrap) GTEST_SKIP() << "no system-call filter in this process";
    EXPECT_EQ(code, 0);
    std::ifstream in(g_late_save, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "late");
    std::remove(g_late_save);
}

TEST(Fork, AChildLetsGoOfWhatItInheritedWithoutDestroyingTheParentsState) {
    // Why: destroying in a child an object the parent made destroyed the parent's state of its condition
    // variable, which counts a waiting thread of the parent that the child does not have: the destruction
    // waited for that thread for ever.
    struct Waited : pelkora_sdk::ForkKept {
        pelkora_sdk::ForkFresh<std::mutex> m{*this};
        pelkora_sdk::ForkFresh<std::condition_variable> woken{*this};
        bool done = false;
    };
    auto* w = new Waited;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(w->m.get());
        waiting = true;
        w->woken.get().wait(lock, [&] { return w->done; });
    });
    while (!waiting) std::this_thread::yield();
    { std::lock_guard<pelkora_sdk::ForkFresh<std::mutex>> g(w->m); }  // free again: the waiter waits
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        delete w;
        _exit(0);
    }
    EXPECT_EQ(wait_child(child, 10000), 0);
    {
        std::lock_guard<pelkora_sdk::ForkFresh<std::mutex>> g(w->m);
        w->done = true;
    }
    w->woken.get().notify_all();
    waiter.join();
    delete w;
}

// ---- objects a thread of the parent was changing at the fork ----

// An object a child may go on using though the parent made it, with an ordinary use that takes its locks.
struct Sample {
    pelkora_sdk::ForkKept* kept;
    std::function<void()> use;
    GenApi::INodeMap* map = nullptr;  // its settings' node map, whose lock it watches at a fork
};

constexpr auto kMono8 = static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(0x01080001);
constexpr auto kRgb8 = static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(0x02180014);

// A new 64 x 64 image of `format` (made by whoever calls: in a child, its own), never given back.
Tarvo::IZtImageBufferReleasable* new_image(Tarvo::EZtPixelFormatNamingConvention_t format = kMono8) {
    Tarvo::IZtImageBufferReleasable* b = Tarvo::CreateIZtImageBuffer(nullptr);
    b->CreateBuffer(64, 64, format, Tarvo::EZtMemoryInitialization_t::FilledWith0);
    return b;
}

Sample image_sample() {
    Tarvo::IZtImage* image = new_image()->GetIZtImage();
    return {dynamic_cast<pelkora_sdk::ForkKept*>(image), [image] { image->GetImageBuffer(); }};
}

Sample converter_sample(Tarvo::EZtConverterType_t type) {
    Tarvo::IZtConverterReleasable* c = Tarvo::CreateIZtConverter(type);
    return {dynamic_cast<pelkora_sdk::ForkKept*>(c), [c] { c->Convert(new_image()->GetIZtImage(), new_image()); },
            c->GetINodeMap()};
}

Sample filter_sample(Tarvo::EZtFilterType_t type) {
    Tarvo::IZtFilterReleasable* f = Tarvo::CreateIZtFilter(type);
    const auto format = f->GetIZtFilterInfo()->IsSupported(kMono8) ? kMono8 : kRgb8;
    return {dynamic_cast<pelkora_sdk::ForkKept*>(f), [f, format] { f->Filter(new_image(format)->GetIZtImage()); },
            f->GetINodeMap()};
}

Sample still_filer_sample() {
    auto* f = dynamic_cast<Tarvo::IZtStillImageFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage));
    return {dynamic_cast<pelkora_sdk::ForkKept*>(f), [f] { f->GetQuality(); }, f->GetINodeMap()};
}

Sample graph_list_sample(const std::string& file) {
    Tarvo::IZtGraphDataBufferListReleasable* l = Tarvo::CreateIZtGraphDataBufferList(0);
    return {dynamic_cast<pelkora_sdk::ForkKept*>(l), [l, file] { l->Load(file.c_str()); }};
}

// True when `use` refused as a use of an object a thread of the parent was changing at the fork.
bool refused_at_fork(const Sample& s) {
    try {
        s.use();
    } catch (const GenICam::LogicalErrorException& e) {
        return std::string(e.GetDescription()).find("at fork()") != std::string::npos;
    } catch (const GenICam::GenericException&) {  // a refusal of the use's own (no calibration frame yet)
    }
    return false;
}

// In the child: 0 when the held object refuses every use and says so, and the idle one works.
int held_and_idle(const Sample& held, const Sample& idle) {
    if (!refused_at_fork(held) || !held.kept->HeldAtFork()) return 1;
    if (refused_at_fork(idle) || idle.kept->HeldAtFork()) return 2;
    return 0;
}

// Holds lock `k` of `s` while `while_held` runs: the object's own, then its node map's; false past the last.
bool hold_lock(const Sample& s, size_t k, const std::function<void()>& while_held) {
    if (pelkora_sdk::HoldForkKeptLock(*s.kept, k, while_held)) return true;
    if (!s.map || (k > 0 && !pelkora_sdk::HoldForkKeptLock(*s.kept, k - 1, [] {}))) return false;
    GenApi::AutoLock hold(s.map->GetLock());
    while_held();
    return true;
}

// Forks while another thread holds each lock of `held` in turn; returns how many locks it has.
size_t ExpectChildrenCloseTheHeldObject(const char* what, const Sample& held, const Sample& idle) {
    for (size_t k = 0;; ++k) {
        std::atomic<int> state{0};  // 1: held, 2: let go, 3: no lock k
        std::thread holder([&] {
            const bool has = hold_lock(held, k, [&] {
                state = 1;
                while (state != 2) std::this_thread::yield();
            });
            if (!has) state = 3;
        });
        while (state == 0) std::this_thread::yield();
        if (state == 3) {
            holder.join();
            return k;
        }
        const pid_t child = fork();
        if (child == 0) _exit(held_and_idle(held, idle));
        EXPECT_EQ(child < 0 ? -2 : wait_child(child, 10000), 0) << what << ", lock " << k;
        state = 2;
        holder.join();
    }
}

TEST(Fork, AnObjectWhoseLockAParentThreadHeldIsClosedInTheChild) {
    // Why: a child went on using an image, a converter, a filter, a filer or graph data whose data a thread of
    // the parent was half way through changing (an image's memory swapped, its width and pitch not yet set; a
    // filter's reused frame resized): a read there could go past the end of the memory.
    const std::string graphs = ::testing::TempDir() + "fork_graphs.bin";
    Tarvo::CreateIZtGraphDataBufferList(0)->Save(Tarvo::EZtGraphDataFileFormat_t::TarvoRaw, graphs.c_str());
    std::vector<std::pair<std::string, std::function<Sample()>>> kinds = {
        {"image", image_sample},
        {"pixel-format converter", [] { return converter_sample(Tarvo::EZtConverterType_t::PixelFormat); }},
        {"reverse converter", [] { return converter_sample(Tarvo::EZtConverterType_t::Reverse); }},
        {"still-image filer", still_filer_sample},
        {"graph-data list", [&] { return graph_list_sample(graphs); }},
    };
    for (int32_t t = 0; t < static_cast<int32_t>(Tarvo::EZtFilterType_t::Count); ++t) {
        const auto type = static_cast<Tarvo::EZtFilterType_t>(t);
        kinds.push_back(
            {Tarvo::GetIZtFilterInfo(type)->GetFilterName().c_str(), [type] { return filter_sample(type); }});
    }
    for (const auto& [what, make] : kinds) {
        const Sample held = make(), idle = make();
        ASSERT_TRUE(held.kept && idle.kept) << what;
        EXPECT_GE(ExpectChildrenCloseTheHeldObject(what.c_str(), held, idle), 1u) << what;
        EXPECT_FALSE(refused_at_fork(held)) << what;  // the parent's own goes on as before
    }
    std::remove(graphs.c_str());
}

}  // namespace
