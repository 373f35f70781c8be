// Every language loaded before each test file runs: the views' tests read texts in any of the
// six at once, as the page does once it has loaded the chosen one. Loading itself is tested in
// i18n-loading.test.tsx, with fresh modules.
import { languageCodes, loadLanguage } from '../../ui/i18n';

await Promise.all(languageCodes.map(loadLanguage));
