# The two entry points (see README.md): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/release
TEST_DIR ?= build/asan
RELEASE_CHECK_DIR ?= build/release-check
BENCH_DIR ?= build/bench

.PHONY: run test bench setup

setup:
	@scripts/setup.sh

# Only the programs and what they need: no tests, no GoogleTest.
run: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quillmere quillmere-headless
	$(BUILD_DIR)/app/quillmere

# Warnings are errors here. Besides the sanitized test build, the programs are compiled as a
# Release build too (nothing else of it), so that a warning only the optimiser sees fails CI.
test: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLMR_SANITIZE=ON -DQLMR_TESTS=ON -DQLMR_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cmake -S . -B $(RELEASE_CHECK_DIR) -DCMAKE_BUILD_TYPE=Release -DQLMR_WERROR=ON
	cmake --build $(RELEASE_CHECK_DIR) -j $(JOBS) --target quillmere quillmere-headless
	scripts/with-postgres.sh ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS) --timeout 300

# Not part of the test run: timings of the event store and the read model beside raw sqlite3,
# and of document extraction beside mutool and pdftotext.
bench: setup
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQLMR_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target event_store_bench read_model_bench extraction_bench
	$(BENCH_DIR)/bench/event_store_bench
	$(BENCH_DIR)/bench/read_model_bench
	$(BENCH_DIR)/bench/extraction_bench
