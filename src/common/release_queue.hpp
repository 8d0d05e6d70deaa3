#pragma once
// Containers given up on the window's thread, freed a bounded number of
// elements at a time: dropping a table of a million paths at once would hold
// one frame for as long as all their frees take.
#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

namespace velko {

class ReleaseQueue {
 public:
  // Takes the container (a vector, deque, unordered map or set); it is emptied
  // over the next calls of release_some.
  template <class Container>
  void add(Container&& container) {
    if (container.empty()) return;
    items_.push_back(std::make_unique<Held<std::decay_t<Container>>>(std::move(container)));
  }
  // Frees at most `budget` elements, oldest container first.
  void release_some(std::size_t budget) {
    while (budget > 0 && !items_.empty()) {
      budget -= items_.front()->release(budget);
      if (items_.front()->empty()) items_.pop_front();
    }
  }
  bool empty() const { return items_.empty(); }

 private:
  struct Item {
    virtual ~Item() = default;
    // Frees at most `budget` elements and returns how many it freed.
    virtual std::size_t release(std::size_t budget) = 0;
    virtual bool empty() const = 0;
  };
  template <class Container>
  struct Held final : Item {
    explicit Held(Container&& c) : held(std::move(c)) {}
    std::size_t release(std::size_t budget) override {
      std::size_t freed = 0;
      for (; freed < budget && !held.empty(); ++freed) {
        if constexpr (requires { held.pop_back(); })
          held.pop_back();
        else
          held.erase(held.begin());
      }
      return freed;
    }
    bool empty() const override { return held.empty(); }
    Container held;
  };
  std::deque<std::unique_ptr<Item>> items_;
};

}  // namespace velko
