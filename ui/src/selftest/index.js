// The self-test check sequence that runs after the reveal in self-test mode.
export async function run_self_test() {
  throw new Error('Self-test sequence unavailable');
}
