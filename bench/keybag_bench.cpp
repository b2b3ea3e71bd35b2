// Unlocks the key bag of an encrypted backup of real strength (PBKDF2-HMAC-SHA256 with
// 10,000,000 rounds, then PBKDF2-HMAC-SHA1 with 10,000) and, in the same run, derives the same
// two keys with `openssl kdf`, so the figures compare side by side on this machine.
// Usage: bench_keybag [sha256-rounds] [sha1-rounds] [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/FileIo.h"
#include "link/BackupCrypto.h"
#include "link/KeyBag.h"
#include "tests/support/BackupBuilder.h"

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

// Runs a program with its output thrown away; its exit code, -1 when it did not run.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds of this process and of its ended children, which a loaded machine does not
// stretch the way it stretches wall time.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
};

// Median wall and CPU seconds of `runs` runs; the CPU time is that of `who`.
Figures median(int runs, int who, const std::function<void()>& work) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpuSeconds(who);
        auto t0 = Clock::now();
        work();
        walls.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        cpus.push_back(cpuSeconds(who) - c0);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::vector<std::string> opensslKdf(const char* digest, const std::string& hexPassword,
                                    const std::string& hexSalt, std::uint32_t rounds) {
    return {"openssl", "kdf",
            "-keylen", "32",
            "-kdfopt", std::string("digest:") + digest,
            "-kdfopt", "hexpass:" + hexPassword,
            "-kdfopt", "hexsalt:" + hexSalt,
            "-kdfopt", "iter:" + std::to_string(rounds),
            "PBKDF2"};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t sha256Rounds = argc > 1 ? std::uint32_t(std::atol(argv[1])) : 10000000;
    const std::uint32_t sha1Rounds = argc > 2 ? std::uint32_t(std::atol(argv[2])) : 10000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string password = "correct horse battery staple";

    std::printf(
        "key bag: PBKDF2-HMAC-SHA256 %u rounds, then PBKDF2-HMAC-SHA1 %u rounds; "
        "median of %d runs\n",
        sha256Rounds, sha1Rounds, runs);
    // Building the bag derives the key once as well (the bag's class keys are wrapped with it).
    const std::string bagBytes = quill::test::buildKeyBag(password, sha256Rounds, sha1Rounds);

    bool unlocked = true;
    const Figures ours = median(runs, RUSAGE_SELF, [&] {
        quill::KeyBag bag = quill::KeyBag::parse(quill::asBytes(bagBytes));
        unlocked = unlocked && bag.unlock(password);
    });
    if (!unlocked) {
        std::fprintf(stderr, "the key bag did not unlock\n");
        return 1;
    }
    std::printf("  quillsms KeyBag::unlock        %8.2f s wall %8.2f s CPU\n", ours.wall, ours.cpu);

    // openssl kdf: the same two steps, the second over the first's key.
    const std::string salt1(20, 's'), salt2(20, 't');
    const std::string key1 = quill::pbkdf2Sha256(password, salt1, 1000);
    int failures = 0;
    const Figures openssl = median(runs, RUSAGE_CHILDREN, [&] {
        failures += run(opensslKdf("SHA256", hex(password), hex(salt1), sha256Rounds)) != 0;
        failures += run(opensslKdf("SHA1", hex(key1), hex(salt2), sha1Rounds)) != 0;
    });
    if (failures > 0) {
        std::printf("  openssl kdf                    did not run\n");
        return 0;
    }
    std::printf("  openssl kdf (two commands)     %8.2f s wall %8.2f s CPU\n", openssl.wall,
                openssl.cpu);
    return 0;
}
