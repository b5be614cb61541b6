#pragma once
// A started program's parent over the fake kernel: the allocator the
// program's memory comes from and its App_task with the region map. The
// tests delete them: the parent may have ended itself.

#include "allocator.h"
#include "app_task.h"
#include "kiv_fixture.h"

class App_fixture : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    alloc = new (&objects) Kiv::Allocator(&pool, &global, 0xffffffff, 300000);
    app = new (&objects) Kiv::App_task(&pool, alloc, 0, 0xffffffff);
  }

  Kiv::Q_alloc objects{ nullptr, 0 };
  Kiv::Quota global{ nullptr, 0 };
  Kiv::Allocator *alloc = nullptr;
  Kiv::App_task *app = nullptr;
};
