// The floor of the index benchmark's build: std::sort of the same N 20-byte
// names in memory, as the build's sort would take them if nothing else were
// done.  The names come from the generator of index.xasm and its peers.
// Prints "sort seconds", then "first" and "last" for the runner to check.
//   index_sort [N]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Key = std::array<char, 20>;

// 13 letters from Park-Miller steps of y, then the 7 base-26 digits of y,
// which make every name distinct.
Key make_key(long i) {
  Key out{};
  long long y = static_cast<long long>(i) * 48271 % 2147483647, z = y;
  for (int k = 0; k < 13; ++k) {
    z = z * 16807 % 2147483647;
    out[k] = static_cast<char>('A' + z % 26);
  }
  for (int k = 13; k < 20; ++k) {
    out[k] = static_cast<char>('A' + y % 26);
    y /= 26;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (n < 1) return 2;
  std::vector<Key> keys;
  keys.reserve(static_cast<size_t>(n));
  for (long i = 1; i <= n; ++i) keys.push_back(make_key(i));
  const auto start = std::chrono::steady_clock::now();
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("sort %.3f\nfirst %.20s\nlast %.20s\n", took.count(), keys.front().data(), keys.back().data());
  return 0;
}
