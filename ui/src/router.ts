// Hash routing: the window serves one page, so the route lives after "#".

import { useEffect, useState } from "react";
import { requestHeadingFocus } from "./components/PageHeading";

export type Route =
  | { name: "matters" }
  | { name: "matter-new" }
  | { name: "matter"; id: string }
  | { name: "matter-edit"; id: string; from: "list" | "detail" }
  | { name: "document"; matterId: string; id: string; quote?: string; from?: "chat"; notFound?: true }
  | { name: "chat"; matterId: string }
  | { name: "drafts"; matterId: string }
  | { name: "draft"; matterId: string; id: string }
  | { name: "table"; matterId: string; id: string }
  | { name: "workflows" }
  | { name: "workflow"; id: string }
  | { name: "activity" }
  | { name: "system" }
  | { name: "settings" };

export function parseRoute(hash: string): Route {
  const raw = hash.replace(/^#/, "");
  const [path, query = ""] = raw.split("?");
  const parts = path.split("/").filter(Boolean).map(decodeURIComponent);
  if (parts[0] === "activity" && parts.length === 1) return { name: "activity" };
  if (parts[0] === "system" && parts.length === 1) return { name: "system" };
  if (parts[0] === "settings" && parts.length === 1) return { name: "settings" };
  if (parts[0] === "workflows" && parts.length === 1) return { name: "workflows" };
  if (parts[0] === "workflows" && parts.length === 2) return { name: "workflow", id: parts[1] };
  if (parts[0] === "matters") {
    if (parts.length === 2 && parts[1] === "new") return { name: "matter-new" };
    if (parts.length === 2) return { name: "matter", id: parts[1] };
    if (parts.length === 3 && parts[2] === "edit") {
      const from = new URLSearchParams(query).get("from") === "detail" ? "detail" : "list";
      return { name: "matter-edit", id: parts[1], from };
    }
    if (parts.length === 4 && parts[2] === "tables") return { name: "table", matterId: parts[1], id: parts[3] };
    if (parts.length === 4 && parts[2] === "documents") {
      // A citation opens the document on its quoted passage, or says its check found none.
      const params = new URLSearchParams(query);
      const quote = params.get("quote");
      const from = params.get("from") === "chat" ? "chat" : undefined;
      const notFound = params.get("found") === "no";
      return {
        name: "document",
        matterId: parts[1],
        id: parts[3],
        ...(quote ? { quote } : {}),
        ...(from ? { from } : {}),
        ...(notFound ? { notFound: true as const } : {}),
      };
    }
    if (parts.length === 3 && parts[2] === "chat") return { name: "chat", matterId: parts[1] };
    if (parts.length === 3 && parts[2] === "drafts") return { name: "drafts", matterId: parts[1] };
    if (parts.length === 4 && parts[2] === "drafts") return { name: "draft", matterId: parts[1], id: parts[3] };
  }
  return { name: "matters" };
}

export function href(route: Route): string {
  switch (route.name) {
    case "matters":
      return "#/matters";
    case "matter-new":
      return "#/matters/new";
    case "matter":
      return `#/matters/${encodeURIComponent(route.id)}`;
    case "matter-edit":
      return `#/matters/${encodeURIComponent(route.id)}/edit${route.from === "detail" ? "?from=detail" : ""}`;
    case "document": {
      const params = new URLSearchParams({
        ...(route.quote ? { quote: route.quote } : {}),
        ...(route.from ? { from: route.from } : {}),
        ...(route.notFound ? { found: "no" } : {}),
      });
      const query = params.toString();
      return `#/matters/${encodeURIComponent(route.matterId)}/documents/${encodeURIComponent(route.id)}${query ? `?${query}` : ""}`;
    }
    case "chat":
      return `#/matters/${encodeURIComponent(route.matterId)}/chat`;
    case "drafts":
      return `#/matters/${encodeURIComponent(route.matterId)}/drafts`;
    case "draft":
      return `#/matters/${encodeURIComponent(route.matterId)}/drafts/${encodeURIComponent(route.id)}`;
    case "table":
      return `#/matters/${encodeURIComponent(route.matterId)}/tables/${encodeURIComponent(route.id)}`;
    case "workflows":
      return "#/workflows";
    case "workflow":
      return `#/workflows/${encodeURIComponent(route.id)}`;
    case "activity":
      return "#/activity";
    case "system":
      return "#/system";
    case "settings":
      return "#/settings";
  }
}

export function navigate(route: Route): void {
  window.location.hash = href(route);
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(window.location.hash));
  useEffect(() => {
    const onChange = () => {
      requestHeadingFocus();
      setRoute(parseRoute(window.location.hash));
    };
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return route;
}
