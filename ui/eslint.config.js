// The hooks' rules: a dependency missing from a hook's list reads a stale value, which neither
// the type checker nor the tests catch reliably. The type checker covers the rest, but for the
// control characters the text cleaners match on purpose, each such line saying so.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default [
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // useLoad and useLiveRead take a read and what it depends on, as useCallback does.
      "react-hooks/exhaustive-deps": ["error", { additionalHooks: "^(useLoad|useLiveRead)$" }],
      "no-control-regex": "error",
    },
  },
];
