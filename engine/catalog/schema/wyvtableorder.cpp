/*
 * Ranks nodes by a depth-first walk over an explicit stack. A node is Open from its push until its
 * edges are used up, then Done, and only then passes its rank plus one to the node below it. With
 * 0 depending on 1 and 1 on 2, the ranks are 2, 1, 0.
 */
#include "engine/catalog/schema/wyvtableorder.h"

#include <algorithm>
#include <utility>

namespace wyv {

std::vector<int32_t> TableDependencyRanks(int32_t Count,
                                          const std::function<std::vector<int32_t>(int32_t)>& DependsOn) {
  const size_t n = Count > 0 ? size_t(Count) : 0;
  enum : uint8_t { Unseen, Open, Done };
  std::vector<uint8_t> state(n, Unseen);
  std::vector<int32_t> rank(n, 0);
  std::vector<std::vector<int32_t>> edges(n);
  // Each frame: the node and the next of its edges to follow.
  std::vector<std::pair<int32_t, size_t>> stack;
  for (size_t start = 0; start < n; ++start) {
    if (state[start] != Unseen) continue;
    state[start] = Open;
    edges[start] = DependsOn(int32_t(start));
    stack.emplace_back(int32_t(start), 0);
    while (!stack.empty()) {
      // Both names refer into the stack, and emplace_back may move its storage; after a push the
      // loop must start over and fetch them again.
      auto& [node, next] = stack.back();
      const auto& out = edges[size_t(node)];
      if (next < out.size()) {
        const int32_t target = out[next++];
        if (target < 0 || target >= Count || target == node) continue;
        const size_t t = size_t(target);
        if (state[t] == Unseen) {
          state[t] = Open;
          edges[t] = DependsOn(target);
          stack.emplace_back(target, 0);
        } else if (state[t] == Done) {
          rank[size_t(node)] = std::max(rank[size_t(node)], rank[t] + 1);
        }
        // An open target closes a cycle: ignored.
        continue;
      }
      // Copied because pop_back destroys the frame that node refers to.
      const int32_t finished = node;
      state[size_t(finished)] = Done;
      edges[size_t(finished)].clear();
      stack.pop_back();
      if (!stack.empty()) {
        const size_t parent = size_t(stack.back().first);
        rank[parent] = std::max(rank[parent], rank[size_t(finished)] + 1);
      }
    }
  }
  return rank;
}

}  // namespace wyv
