# The two entry points (see README.md): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/release
TEST_DIR ?= build/asan
RELEASE_CHECK_DIR ?= build/release-check
BENCH_DIR ?= build/bench
FUZZ_DIR ?= build/fuzz
TSAN_DIR ?= build/tsan
# The threaded code's tests once more under ThreadSanitizer: the runtime, the settings actor and the actors, the
# database pool, the event store, the read model with its rebuild's reader and the fan-out, the connectors,
# logging, the two bridges, the HTTP client and the model client's cancellation, the commands and the
# headless program end to end.
TSAN_TESTS := runtime_tests domain_tests quorvalin_tests sqldb_tests zoret_sql_tests infra_tests infra_mcp_tests \
  fanout_tests actors_tests app_shell_tests webshell_tests http_client_tests tavix_llm_tests qlmr_logging_tests qlmr_lib_tests \
  qlmr_commands_tests qlmr_e2e_tests
# Under ThreadSanitizer a signal's handler runs only once the thread the signal landed on passes
# through one of its interceptors, and a thread blocked reading the driver's input never does, so
# the headless program never sees its SIGTERM there; the sanitized run above covers the tests that
# end it so.
# The message dialogs' tests drive GTK itself, whose GDK lock ThreadSanitizer reads as unlocked
# by the wrong thread inside libgdk; they hold no thread of ours and run under AddressSanitizer.
TSAN_EXCLUDED := ^qlmr_e2e_tests\.(DataDir\.AfterEveryEndTheEventLogFileAloneHoldsTheLog|HeadlessOcr\.AReadingCutShortByTheProcessLeavesTheScanAsItWas|HeadlessStoppedRun\.AChatAnswerCutShortByTheProcessIsMarkedInterruptedAndAskedAgainOnce)$$|^webshell_tests\.MessageDialogs\.
# Each test's guard against a hang, in seconds: ten times what the slowest (the extraction
# budgets, the soak, the window tests) take beside other tests with every core kept busy.
TEST_TIMEOUT ?= 1500
space := $(subst ,, )
# New build folders are made with Ninja, which compiles a target's sources without waiting for
# the libraries it links to be archived, as the Makefiles generator does; a folder made before
# keeps its own generator.
export CMAKE_GENERATOR ?= Ninja
# The builds that run beside the sanitized tests share the processors with them at the same
# priority: at the idle class they got almost no time on a machine that is busy with anything
# else, and `make test` then waited on them for most of an hour.

.PHONY: run test bench fuzz setup test-sanitized test-side-builds

setup:
	@scripts/setup.sh

# Only the programs and what they need: no tests, no GoogleTest.
run: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quillmere quillmere-headless
	$(BUILD_DIR)/app/quillmere

# Warnings are errors here. Besides the sanitized test build, the programs are compiled as a
# Release build too (nothing else of it), so that a warning only the optimiser sees fails CI.
# That build, the ThreadSanitizer one and the fuzz targets' (clang, $(FUZZ_DIR)) are compiled
# while the sanitized tests run; then the threaded code's tests run under ThreadSanitizer, and
# last each fuzz target runs a few seconds after its regression inputs.
test: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLMR_SANITIZE=ON -DQLMR_TESTS=ON -DQLMR_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cmake -S . -B $(RELEASE_CHECK_DIR) -DCMAKE_BUILD_TYPE=Release -DQLMR_WERROR=ON
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLMR_SANITIZE=thread -DQLMR_TESTS=ON -DQLMR_WERROR=ON
	$(MAKE) --no-print-directory --output-sync=target -j 2 test-sanitized test-side-builds
	scripts/with-postgres.sh ctest --test-dir $(TSAN_DIR) -R '^($(subst $(space),|,$(TSAN_TESTS)))\.' \
	  -E '$(TSAN_EXCLUDED)' --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	FUZZ_DIR=$(FUZZ_DIR) JOBS=$(JOBS) scripts/fuzz.sh short

# The two halves of `make test` that run side by side.
test-sanitized:
	scripts/with-postgres.sh ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

test-side-builds:
	cmake --build $(RELEASE_CHECK_DIR) -j $(JOBS) --target quillmere quillmere-headless
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	FUZZ_DIR=$(FUZZ_DIR) JOBS=$(JOBS) scripts/fuzz.sh build

# Not part of the test run: every fuzz target for FUZZ_SECONDS (300) into a scratch corpus in
# $(FUZZ_DIR); FUZZ_MERGE=1 merges what it found into fuzz/corpus/.
fuzz: setup
	FUZZ_DIR=$(FUZZ_DIR) JOBS=$(JOBS) scripts/fuzz.sh long

# Not part of the test run: timings of the event store, the read model and the launch beside
# raw sqlite3, of a table run's step with and without the stream cache, of document extraction
# beside mutool and pdftotext, of the model client's streaming beside bare libcurl, of the fake
# provider's delays past what they were asked, of a comparison table's grid beside the bare SQL
# reading it, of matter lists at once beside in turn, of a table run beside its model's own
# time, of the chat's first token through the headless program, of a draft run beside its floor,
# and of one cell event on the table page at 500 and 5,000 cells beside the page at 50.
bench: setup
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQLMR_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target event_store_bench read_model_bench launch_bench extraction_bench \
	  stream_cache_bench streaming_bench fake_delay_bench grid_bench matter_list_bench room_bench table_run_bench chat_bench draft_run_bench
	$(BENCH_DIR)/bench/event_store_bench
	$(BENCH_DIR)/bench/read_model_bench
	$(BENCH_DIR)/bench/launch_bench
	$(BENCH_DIR)/bench/stream_cache_bench
	$(BENCH_DIR)/bench/extraction_bench
	$(BENCH_DIR)/bench/streaming_bench
	$(BENCH_DIR)/bench/fake_delay_bench
	$(BENCH_DIR)/bench/grid_bench
	$(BENCH_DIR)/bench/matter_list_bench
	$(BENCH_DIR)/bench/room_bench
	$(BENCH_DIR)/bench/table_run_bench
	$(BENCH_DIR)/bench/chat_bench
	$(BENCH_DIR)/bench/draft_run_bench
	cmake -DNPM=npm -DUI_DIR=$(CURDIR)/ui -DSTAMP=$(CURDIR)/ui/node_modules/.qlmr-npm-ci.stamp -P cmake/npm_ci.cmake
	cd ui && npm run bench

# The soak under the sanitizers (the test build): a thousand changes and twenty table runs
# against random provider faults, with a second process reading the files; its figures printed.
.PHONY: soak
soak: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLMR_SANITIZE=ON -DQLMR_TESTS=ON -DQLMR_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS) --target qlmr-soak
	$(TEST_DIR)/app/qlmr-soak
