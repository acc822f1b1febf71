import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { restoreService } from "./fakeService";

afterEach(() => {
  cleanup();
  restoreService();
  localStorage.clear();
});
