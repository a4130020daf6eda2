// A fresh SQLite event store in a temporary folder, for aggregate tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "test_support/scratch_dir.h"
#include "zoret-sql/aggregate.h"
#include "zoret-sql/event_store.h"

namespace domain::testing {

class TempStore {
public:
    // Uses EXPECT because a constructor cannot hold an ASSERT, which expands to a return with a
    // value.
    TempStore() {
        auto store = zoret::sql::open_event_store(dir_.sqlite_address("events.sqlite3"));
        EXPECT_TRUE(store) << message(store.error());
        if (store) store_ = *store;
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;
    // Lets go of the store before dir_ is destroyed. The member order agrees with this: store_ is
    // declared after dir_, so it would be destroyed first in any case.
    ~TempStore() { store_.reset(); }

    zoret::sql::SqlEventStore& operator*() const { return *store_; }
    zoret::sql::SqlEventStore* operator->() const { return store_.get(); }

private:
    test_support::ScratchDir dir_{"domain-store"};
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
};

}  // namespace domain::testing
