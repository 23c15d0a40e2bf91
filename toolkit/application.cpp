#include "toolkit/application.h"

namespace toolkit {

void Application::quit() {
  quit_.store(true, std::memory_order_release);
  // An empty function wakes the loop through the queue, which never wakes a loop that is gone.
  driver_.runLater([] {});
}

}  // namespace toolkit
