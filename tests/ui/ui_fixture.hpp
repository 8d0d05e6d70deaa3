#pragma once
// A headless toolkit context for widget tests: fonts built, no window, no renderer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::ui::test {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    set_pixels_per_point(1.0f);
    install_font_faces(FontFaces{});
    TextureMaker maker;
    maker.create = [this](const unsigned char*, int w, int h) {
      textures_.emplace_back(w, h);
      return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(textures_.size()));
    };
    maker.destroy = [](ImTextureID) {};
    install_icon_loader(std::move(maker));
  }
  void TearDown() override {
    install_icon_loader(TextureMaker{});
    ImGui::DestroyContext(ctx_);
    set_pixels_per_point(1.0f);
  }

  // One frame with `body` inside a full-size window without decorations.
  void frame(const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    access_begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("velko-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // Lays the body out, then clicks at the point with the primary button.
  void click_at(ImVec2 p, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    frame(body);
    io.AddMousePosEvent(p.x, p.y);
    frame(body);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    frame(body);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    frame(body);
    frame(body);
  }

  void hover_at(ImVec2 p, const std::function<void()>& body, int frames = 60) {
    ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    for (int i = 0; i < frames; ++i) frame(body);
  }

  ImGuiContext* ctx_ = nullptr;
  std::vector<std::pair<int, int>> textures_;  // sizes of the textures made
};

}  // namespace velko::ui::test
