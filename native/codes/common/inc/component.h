#pragma once

// Components: modules with a common life cycle (Init, Inited, Tick,
// Uninitialize) that the registry creates by qualified class name.
//
// Declaring a component:
//
//   // game_mgr.h
//   namespace orbion_mac::modules {
//   class GameMgr : public common::ComponentImpl<IGameMgr, GameMgr>,
//                   public std::enable_shared_from_this<GameMgr> {
//    public:
//     GameMgr();   // no arguments, cannot fail
//     ...
//   };
//   }
//
//   // game_mgr.cc, at global namespace scope, once per class:
//   ORBION_REGISTER_COMPONENT(orbion_mac::modules::GameMgr)
//
// The macro defines the class's registrar, which registers its factory
// under the class's fully qualified name ("orbion_mac::modules::GameMgr",
// taken from the compiler, not from the macro's spelling) before main runs.
// A registrar lives in the component's object file, which nothing else may
// reference: build component code as a CMake OBJECT library (or link it
// whole-archive), or the linker drops the registration without a word, and
// keep a test that every expected name has a factory.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "component_mgr.h"

namespace common {

class IComponent {
 public:
  virtual ~IComponent() = default;
  virtual const std::string& GetName() const = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual uint32_t GetLastError() const = 0;
  virtual bool Init() = 0;
  // Called after every component had its Init turn, also when its own Init
  // was skipped.
  virtual void Inited() = 0;
  virtual void Uninitialize() = 0;
  // Asked before every update; false skips this tick's Update.
  virtual bool Before() = 0;
  virtual void Update(double dt) = 0;
  // The registry's entry point per tick.
  virtual void Tick(double dt) = 0;
};

namespace component_detail {

// The fully qualified name of T, read from the compiler's signature of this
// function ("... [with T = a::b::C; ...]" for g++, "... [T = a::b::C]" for
// clang).
template <class T>
constexpr std::string_view QualifiedName() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t begin = signature.find(marker) + marker.size();
  constexpr std::size_t end = signature.find_first_of(";]", begin);
  static_assert(signature.find(marker) != std::string_view::npos && end != std::string_view::npos,
                "unknown compiler signature format");
  return signature.substr(begin, end - begin);
}

}  // namespace component_detail

// Common state and default behaviour of a component class T implementing
// the module interface I (which derives from IComponent).
template <class I, class T>
class ComponentImpl : public I {
 public:
  using ComponentBase = ComponentImpl;

  // Registers T's factory when the registrar below is initialised.
  class __creator {
   public:
    __creator() {
      static_assert(std::is_base_of_v<ComponentImpl, T>, "T must derive from ComponentImpl<I, T>");
      ComponentMgr::Instance().SetFactory(std::string(component_detail::QualifiedName<T>()), &create_obj);
    }

    // One allocation for T and its reference counts; when T derives from
    // enable_shared_from_this, this is the pointer shared_from_this refers to.
    static std::shared_ptr<IComponent> create_obj() { return std::make_shared<T>(); }
  };

  // Defined for T by ORBION_REGISTER_COMPONENT(T).
  static __creator registrar_;

  const std::string& GetName() const override { return name_; }
  void SetName(const std::string& name) override { name_ = name; }
  uint32_t GetLastError() const override { return last_error_; }
  bool Init() override { return true; }
  void Inited() override {}
  void Uninitialize() override {}
  bool Before() override { return true; }
  void Update(double) override {}
  void Tick(double dt) override {
    if (Before()) Update(dt);
  }

  virtual void SetLastError(uint32_t error) { last_error_ = error; }

 private:
  uint32_t last_error_ = 0;
  std::string name_;
};

template <class I, class T>
typename ComponentImpl<I, T>::__creator ComponentImpl<I, T>::registrar_;

}  // namespace common

// Defines the registrar of the component class `Class` (its fully qualified
// name); use once per class, at global namespace scope, in a source file.
#define ORBION_REGISTER_COMPONENT(Class) template Class::ComponentBase::__creator Class::ComponentBase::registrar_;
