// The road of one campaign, as a person walks it: through lighttpd, in
// headless Chromium, with the pages' own forms, buttons and hidden fields.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';

const BASE = process.env.TERVIO_URL;
const INSTANCE = process.env.TERVIO_INSTANCE;
const ARTIFACTS = process.env.ARTIFACTS;
const ADMIN = `${BASE}/cgi-bin/tervio?administrator`;
const DATA = path.join(INSTANCE, 'data');

// A 2x2 GIF, the banners' images.
const GIF = Buffer.from('R0lGODlhAgACAIAAAP8AAAAAACH5BAAAAAAALAAAAAACAAIAAAIChFEAOw==', 'base64');
fs.writeFileSync(path.join(INSTANCE, 'www', 'banner1.gif'), GIF);
fs.writeFileSync(path.join(INSTANCE, 'www', 'banner2.gif'), GIF);
fs.writeFileSync(path.join(INSTANCE, 'www', 'landing.html'),
  '<html><head><title>Landing</title></head><body><h1>Advertiser</h1></body></html>');

let stepName = '';
let passed = 0;
async function step(name, fn) {
  stepName = name;
  process.stdout.write(`- ${name} ... `);
  await fn();
  passed++;
  console.log('ok');
}
function expect(cond, message) {
  if (!cond) throw new Error(message);
}
async function expectText(page, text) {
  const body = await page.content();
  expect(body.includes(text), `expected the page to contain ${JSON.stringify(text)}; page title: ${await page.title()}`);
}

const helpAnchors = new Set();
async function collectHelp(page) {
  const links = page.locator('a', { hasText: 'Help' });
  if (await links.count() === 0) return;
  const href = await links.last().getAttribute('href');
  if (href) helpAnchors.add(href);
}

async function press(page, label, nth = 0) {
  await Promise.all([page.waitForLoadState('load'), page.locator(`input[type=Submit][value="${label}"]`).nth(nth).click()]);
  await page.waitForLoadState('load');
  await collectHelp(page);
}

async function login(page, password, zone = '') {
  await page.goto(zone ? `${BASE}/cgi-bin/tervio` : ADMIN);
  if (zone) await page.fill('input[name=login_zona]', zone);
  await page.fill('input[name=heslo]', password);
  await press(page, 'Start');
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let failed = false;
let page;
try {
  const context = await browser.newContext();
  page = await context.newPage();
  page.setDefaultTimeout(15000);

  await step('first visit shows the configuration form in first-run mode', async () => {
    await page.goto(`${BASE}/cgi-bin/tervio`);
    expect(await page.title() === 'Tervio Configuration', `title is ${await page.title()}`);
    await expectText(page, 'Configuration file was not found');
    await collectHelp(page);
  });

  await step('without the setup code the first run saves nothing', async () => {
    await expectText(page, path.join(INSTANCE, 'setup.code'));
    await press(page, 'Save');
    await expectText(page, 'Setup code was not inserted; nothing was saved');
    expect(!fs.existsSync(path.join(INSTANCE, 'tervio.conf')), 'tervio.conf was written without the code');
  });

  await step('save the configuration', async () => {
    await page.fill('input[name=tvIniBanHtml]', `${BASE}/banner1.gif`);
    await page.fill('input[name=setup_code]', fs.readFileSync(path.join(INSTANCE, 'setup.code'), 'utf8').trim());
    await press(page, 'Save');
    expect(!fs.existsSync(path.join(INSTANCE, 'setup.code')), 'the setup code outlived the first save');
    expect(fs.existsSync(path.join(INSTANCE, 'tervio.conf')), 'tervio.conf was not written');
    expect(fs.existsSync(path.join(DATA, 'kampane.dat')), 'the data files were not created');
  });

  await step('log in as administrator with the default password', async () => {
    await login(page, 'mirtel');
    expect(await page.title() === 'List of Campaigns', `title is ${await page.title()}`);
    await expectText(page, 'No Campaign Exists');
  });

  await step('change the administrator password and log in again', async () => {
    await press(page, 'Configuration');
    await page.check('input[name=heslo_zmenit]');
    await page.fill('input[name=heslo1]', 'tajne-heslo');
    await page.fill('input[name=heslo2]', 'tajne-heslo');
    await press(page, 'Save');
    expect(await page.title() === 'List of Campaigns', `after saving: ${await page.title()}`);
    await login(page, 'mirtel');
    await expectText(page, 'Inserted password is incorrect');
    await login(page, 'tajne-heslo');
    expect(await page.title() === 'List of Campaigns', `new password: ${await page.title()}`);
  });

  await step('create a zone, a group and a domain', async () => {
    await press(page, 'Zones');
    await page.selectOption('select[name=edit_zonu]', '*New Zone*');
    await page.fill('input[name=name_new]', 'zona1');
    await page.fill('input[name=heslo]', 'zonove-heslo');
    await press(page, 'Editing/Creating Zone');
    await expectText(page, '<option>zona1</option>');
    await press(page, 'Back to the List of Campaigns');
    await press(page, 'Groups');
    await page.fill('input[name=name_group]', 'skupina1');
    await press(page, 'Create New Group');
    await expectText(page, '<option>skupina1</option>');
    await press(page, 'Back to the List of Campaigns');
    await press(page, 'Domains');
    await page.fill('input[name=name_group]', 'domena1');
    await press(page, 'Create New Domain');
    await expectText(page, '<option>domena1</option>');
    await press(page, 'Back to the List of Campaigns');
  });

  await step('create a campaign with two banners', async () => {
    await press(page, 'New');
    await page.fill('input[name=nazev]', 'prvni');
    await page.fill('input[name=email]', 'ads@example.com');
    await page.fill('input[name=ukoncit]', '1000');
    await page.fill('input[name=UrlSite]', `${BASE}/landing.html`);
    await page.fill('textarea[name=UrlBanners]', `${BASE}/banner1.gif\n${BASE}/banner2.gif`);
    await page.fill('input[name=SSISirka]', '120');
    await page.fill('input[name=SSIVyska]', '40');
    await page.selectOption('select[name=zona]', 'zona1');
    await page.selectOption('select[name=skupina]', 'skupina1');
    await page.selectOption('select[name=oblast]', 'domena1');
    await press(page, 'Save');
    expect(await page.title() === 'Campaign', `after saving: ${await page.title()}`);
    await expectText(page, '<font color="Black"> Campaign prvni created </font>');
    await expectText(page, '<h2>prvni</h2>');
    await expectText(page, 'mailto:ads@example.com');
  });

  await step('the embed page shows both embeddings for the campaign, ready to copy', async () => {
    await press(page, 'Embed Code');
    expect(await page.title() === 'Embed Code', `title is ${await page.title()}`);
    const codes = await page.locator('textarea[readonly]').evaluateAll(t => t.map(x => x.value));
    const filters = 'zona=zona1&skupina=skupina1&oblast=domena1';
    expect(codes[0] === `<!--#include virtual="/cgi-bin/tvbanner?page=prvni&${filters}" -->`,
      `server-side include: ${codes[0]}`);
    expect(codes[1] === '<a href="/cgi-bin/tvklik.exe?qspage=prvni"><img src="/cgi-bin/tvbanner?mode=img&amp;page=prvni&amp;'
      + `${filters.replaceAll('&', '&amp;')}" alt="Advertisement"></a>`, `image and link: ${codes[1]}`);
    expect(codes[2] === '<a href="/cgi-bin/tvklik.exe?qc=prvni&amp;qspage=prvni">', `raw mode: ${codes[2]}`);
    await page.fill('input[name=embed_page]', 'side bar');
    await press(page, 'Show');
    const again = await page.locator('textarea[readonly]').first().inputValue();
    expect(again.includes('?page=side%20bar&'), `page identifier: ${again}`);
    await press(page, 'Back to the Campaign');
    await expectText(page, '<h2>prvni</h2>');
  });

  await step('the list of banners shows both banners', async () => {
    await press(page, 'Back to the List of Campaigns');
    await press(page, 'List of banners');
    const srcs = await page.locator('img').evaluateAll(imgs => imgs.map(i => [i.getAttribute('src'), i.naturalWidth]));
    expect(srcs.some(([s, w]) => s.endsWith('/banner1.gif') && w === 2), `banner1 missing: ${JSON.stringify(srcs)}`);
    expect(srcs.some(([s, w]) => s.endsWith('/banner2.gif') && w === 2), `banner2 missing: ${JSON.stringify(srcs)}`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'banners.png'), fullPage: true });
  });

  await step('a click on the list of banners lands on the campaign address and is not counted', async () => {
    await Promise.all([page.waitForURL(/landing\.html/), page.locator('a[href*="qc=prvni"]').first().click()]);
    expect(await page.title() === 'Landing', `landed on ${page.url()}`);
    const hit = path.join(DATA, 'prvni.hit');
    const log = fs.existsSync(hit) ? fs.readFileSync(hit, 'utf8') : '';
    expect(!/\tC\t/.test(log), `the administrator's click was logged: ${log}`);
    await page.goBack();
    await press(page, 'Back to the List of Campaigns');
  });

  await step('a site page shows the campaign by server-side include and by image', async () => {
    const site = await context.newPage();
    await site.goto(`${BASE}/demo.shtml`);
    const ssi = await site.locator('#ssi img').getAttribute('src');
    expect(/\/banner[12]\.gif$/.test(ssi), `server-side include shows ${ssi}`);
    const link = await site.locator('#ssi a').getAttribute('href');
    expect(/^\/cgi-bin\/tvklik(\.exe)?\?qc=prvni&qspage=demo-ssi$/.test(link),
      `the included banner links to ${link}`);
    const img = site.locator('#img img');
    await img.evaluate(i => i.complete || new Promise(r => { i.onload = r; i.onerror = r; }));
    expect(await img.evaluate(i => i.naturalWidth) === 2, 'the image form shows no banner');
    await Promise.all([site.waitForURL(/landing\.html/), site.locator('#img a').click()]);
    await site.goto(`${BASE}${link}`);  // the included banner's link
    expect(/landing\.html/.test(site.url()), `the included banner's link led to ${site.url()}`);
    const log = fs.readFileSync(path.join(DATA, 'prvni.hit'), 'utf8');
    expect(/\tC\t127\.0\.0\.1\t-\t0\tdemo-img\t/.test(log), `the image click was not given to prvni: ${log}`);
    expect(/\tC\t127\.0\.0\.1\t-\t0\tdemo-ssi\t/.test(log), `the included banner's click is missing: ${log}`);
    expect((log.match(/\tR\t/g) || []).length === 2, `expected two display lines: ${log}`);
    await site.close();
  });

  await step('the campaign list shows the clicks', async () => {
    await press(page, 'Refresh');
    const row = page.locator('tr', { has: page.locator('input[value=prvni]') });
    const cells = await row.locator('td').allInnerTexts();
    expect(cells[5] === '2' && cells[6] === '2', `displayed/clicked cells: ${JSON.stringify(cells)}`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'list.png'), fullPage: true });
  });

  await step('on a phone the list scrolls sideways inside the page and the state colours stay', async () => {
    await expectText(page, 'href="/tervio.css"');
    await page.setViewportSize({ width: 360, height: 740 });
    const sizes = await page.evaluate(() => {
      const list = document.querySelector('table[border="1"]');
      const state = list.querySelector('td[bgcolor]');
      const button = document.querySelector('input[type=Submit]');
      return { page: document.documentElement.scrollWidth, screen: window.innerWidth,
        list: [list.scrollWidth, list.clientWidth], state: getComputedStyle(state).backgroundColor,
        button: button.getBoundingClientRect().height };
    });
    expect(sizes.page <= sizes.screen, `the page is ${sizes.page} pixels wide on a ${sizes.screen} pixel screen`);
    expect(sizes.list[0] > sizes.list[1], `the list does not scroll: ${sizes.list}`);
    expect(sizes.state === 'rgb(0, 255, 0)', `the active state cell is ${sizes.state}`);
    expect(sizes.button >= 44, `buttons are ${sizes.button} pixels high`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'phone.png'), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 720 });
  });

  await step('daily statistics show the click today and the graph loads', async () => {
    await press(page, 'prvni');
    expect(await page.title() === 'Campaign', `info: ${await page.title()}`);
    await press(page, 'Daily Statistics');
    const rows = await page.locator('tr').evaluateAll(trs => trs
      .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim()))
      .filter(cells => cells.length === 4 && /\d\d\.\d\d\.\d{4}/.test(cells[0])));
    const today = rows[rows.length - 1];
    expect(rows.length === 31, `expected 31 day rows, found ${rows.length}`);
    expect(today[1] === '2' && today[2] === '2', `today's row: ${JSON.stringify(today)}`);
    const img = page.locator('img[alt=Graph]');
    await img.evaluate(i => i.complete || new Promise(r => { i.onload = r; i.onerror = r; }));
    const size = await img.evaluate(i => [i.naturalWidth, i.naturalHeight]);
    expect(size[0] === 485 && size[1] === 150, `graph size ${size}`);
    const src = await img.getAttribute('src');
    const resp = await page.request.get(new URL(src, page.url()).href);
    const bytes = await resp.body();
    expect(bytes.subarray(0, 4).toString() === 'GIF8', 'graph is not a GIF');
    await page.screenshot({ path: path.join(ARTIFACTS, 'daily.png'), fullPage: true });
  });

  await step('daily statistics for a range of dates show today\'s row', async () => {
    const today = await page.inputValue('input[name=do]');
    const yesterday = new Date(Date.parse(`${today}T12:00:00Z`) - 86400000).toISOString().slice(0, 10);
    await page.fill('input[name=od]', yesterday);
    await press(page, 'Daily Statistics for the Dates');
    await expectText(page, `[${yesterday} - ${today}]`);
    const rows = await page.locator('tr').evaluateAll(trs => trs
      .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim()))
      .filter(cells => cells.length === 4 && /\d\d\.\d\d\.\d{4}/.test(cells[0])));
    expect(rows.length === 2, `expected 2 day rows, found ${rows.length}`);
    const last = rows[1];
    expect(last[1] === '2' && last[2] === '2', `today's row: ${JSON.stringify(last)}`);
    expect((await page.locator('img[alt=Graph]').getAttribute('src')).includes(`tvgr_od=${yesterday}`),
      'the graph is not of the range');
  });

  await step('the daily statistics download as CSV', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.locator('input[type=Submit][value="Download CSV"]').click()]);
    expect(download.suggestedFilename() === 'prvni-daily.csv', `file name ${download.suggestedFilename()}`);
    const lines = fs.readFileSync(await download.path(), 'utf8').split('\r\n');
    expect(lines[0] === 'Date,Displayed,Clicked,Ratio %', `header row ${JSON.stringify(lines[0])}`);
    const today = await page.inputValue('input[name=do]');
    expect(lines[2] === `${today},2,2,100.00`, `today's row ${JSON.stringify(lines[2])}`);
  });

  await step('referer statistics show the referring page', async () => {
    await press(page, 'Hit Page/Click');
    await expectText(page, `${BASE}/demo.shtml`);
    await expectText(page, 'demo-img');
  });

  await step('a zone owner sees only its zone\'s campaigns', async () => {
    const other = await context.newPage();
    await login(page, 'tajne-heslo');
    await press(page, 'New');
    await page.fill('input[name=nazev]', 'druha');
    await page.fill('input[name=ukoncit]', '10');
    await page.fill('textarea[name=UrlBanners]', `${BASE}/banner2.gif`);
    await page.check('input[name=zona_new_check]');
    await page.fill('input[name=zona_new_nazev]', 'zona2');
    await page.fill('input[name=zona_new_pass]', 'druhe-heslo');
    await press(page, 'Save');
    expect(await page.title() === 'Campaign', `saving druha: ${await page.title()}`);
    await login(other, 'zonove-heslo', 'zona1');
    expect(await other.title() === 'List of Campaigns', `zone login: ${await other.title()}`);
    const names = await other.locator('input[name=NazevKampane]').evaluateAll(b => b.map(x => x.value));
    expect(JSON.stringify(names) === '["prvni"]', `zone sees ${JSON.stringify(names)}`);
    expect(await other.locator('input[value=New]').count() === 0, 'zone owner is offered New');
    await other.close();
  });

  await step('a zone owner sees its zone, changes its password and logs out', async () => {
    const owner = await context.newPage();
    await login(owner, 'zonove-heslo', 'zona1');
    expect((await owner.locator('.tvZone').innerText()) === 'Zone: zona1', 'the zone is not named');
    await press(owner, 'Change password');
    await owner.fill('input[name=heslo_old]', 'zonove-heslo');
    await owner.fill('input[name=heslo1]', 'nove-heslo');
    await owner.fill('input[name=heslo2]', 'nove-heslo');
    await press(owner, 'Save New Password');
    await expectText(owner, 'Password of the zone zona1 changed');
    await press(owner, 'Back to the List of Campaigns');
    expect(await owner.title() === 'List of Campaigns', `still logged in: ${await owner.title()}`);
    await press(owner, 'Log out');
    expect(await owner.title() === 'Tervio Access Into Zone', `after Log out: ${await owner.title()}`);
    expect(await owner.locator('input[value="Log out"]').count() === 0, 'the login page offers Log out');
    await login(owner, 'zonove-heslo', 'zona1');
    await expectText(owner, 'Inserted password is incorrect');
    await login(owner, 'nove-heslo', 'zona1');
    expect(await owner.title() === 'List of Campaigns', `new zone password: ${await owner.title()}`);
    await owner.close();
  });

  await step('delete both campaigns, each after a question, and say so', async () => {
    await login(page, 'tajne-heslo');
    for (const name of ['prvni', 'druha']) {
      await press(page, name);
      await press(page, 'Editing Campaigns');
      await page.check('input[name=stav_vypnout]');
      let asked = '';
      page.once('dialog', d => { asked = d.message(); d.accept(); });
      await press(page, 'Save');
      expect(asked === `Mark the campaign ${name} for deletion?`, `asked ${JSON.stringify(asked)}`);
      await expectText(page, `Campaign ${name} saved; marked for deletion`);
      await press(page, 'Back to the List of Campaigns');
    }
    const states = await page.locator('td[bgcolor]').allInnerTexts();
    expect(states.every(s => s.startsWith('D')), `states after delete: ${states}`);
  });

  await step('packing asks first: dismissed nothing happens, accepted it packs and says so', async () => {
    await press(page, 'Configuration');
    const records = () => fs.statSync(path.join(DATA, 'kampane.dat')).size / 9132;
    let asked = '';
    page.once('dialog', d => { asked = d.message(); d.dismiss(); });
    await press(page, 'Remove Deleted Records');
    expect(asked === 'Remove every campaign marked "Delete" for good?', `asked ${JSON.stringify(asked)}`);
    expect(await page.title() === 'Tervio Configuration', `after dismissing: ${await page.title()}`);
    expect(records() === 2, `${records()} records after dismissing`);
    page.once('dialog', d => d.accept());
    await press(page, 'Remove Deleted Records');
    expect(await page.title() === 'List of Campaigns', `after accepting: ${await page.title()}`);
    await expectText(page, '<font color="Black"> 2 campaigns removed; backup written </font>');
    await expectText(page, 'No Campaign Exists');
    expect(records() === 0, `${records()} records after packing`);
    expect(fs.existsSync(path.join(DATA, 'prvni.hit.bak')), 'the hit log was not archived');
    expect(!fs.existsSync(path.join(DATA, 'prvni.hit')), 'the hit log is still there');
  });

  await step('the administrator logs out to the administrator login page', async () => {
    // What any button of this page would send, kept for the replay after Log out.
    const listUrl = page.url();
    const fields = await page.$$eval('form:has(input[value="Configuration"]) input[type=hidden]',
      (inputs) => inputs.map((i) => [i.name, i.value]));
    expect(fields.some(([n, v]) => n === 'tvHidePass' && v.startsWith('s1.')), 'the page carries no session token');
    await press(page, 'Log out');
    expect(await page.title() === 'Tervio Access for Administrator', `after Log out: ${await page.title()}`);
    expect(new URL(page.url()).search === '?administrator', `landed on ${page.url()}`);
    // No credentials are left in the page.
    expect(await page.locator('input[name=tvHidePass]').inputValue() === '', 'the login page carries a token');
    expect(await page.locator('input[value="Log out"]').count() === 0, 'the login page offers Log out');

    // Back, then any button of the page before: refused, the session is over.
    let replayed = false;
    try {
      await page.goBack();
      if (await page.title() === 'List of Campaigns') {
        await press(page, 'Configuration');
        replayed = true;
      }
    } catch (e) { /* the browser would not show the old page again */ }
    if (!replayed) {
      // The browser did not keep the page: send its button's fields from this site as the button would.
      await page.goto(ADMIN);
      await Promise.all([page.waitForNavigation(), page.evaluate(({ action, fields }) => {
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = action;
        for (const [name, value] of fields) {
          const input = document.createElement('input');
          input.type = 'hidden'; input.name = name; input.value = value;
          form.appendChild(input);
        }
        document.body.appendChild(form);
        form.submit();
      }, { action: new URL(listUrl).pathname, fields })]);
    }
    expect(await page.title() === 'Error', `Back + a button after Log out: ${await page.title()}`);
    await expectText(page, 'Unauthorized Access Into the System');
  });

  await step('two pages with two image slots each: every click goes to the campaign shown in its slot', async () => {
    // One campaign per zone, each with an image and an address of its own;
    // every slot of slots1.html and slots2.html asks for one zone.
    const campaigns = { alfa: 'zona1', beta: 'zona2', gama: 'zona3' };
    await login(page, 'tajne-heslo');
    for (const [name, zone] of Object.entries(campaigns)) {
      fs.writeFileSync(path.join(INSTANCE, 'www', `${name}.gif`), GIF);
      await press(page, 'New');
      await page.fill('input[name=nazev]', name);
      await page.fill('input[name=ukoncit]', '1000');
      await page.fill('input[name=UrlSite]', `${BASE}/landing.html?${name}`);
      await page.fill('textarea[name=UrlBanners]', `${BASE}/${name}.gif`);
      if (zone === 'zona3') {
        await page.check('input[name=zona_new_check]');
        await page.fill('input[name=zona_new_nazev]', zone);
        await page.fill('input[name=zona_new_pass]', 'treti-heslo');
      } else {
        await page.selectOption('select[name=zona]', zone);
      }
      await press(page, 'Save');
      expect(await page.title() === 'Campaign', `saving ${name}: ${await page.title()}`);
      await press(page, 'Back to the List of Campaigns');
    }

    // The image each slot shows: the address tvbanner redirected its request to.
    const shown = {};
    context.on('requestfinished', req => {
      const from = req.redirectedFrom();
      const slot = from && /[?&]page=([^&]+)/.exec(from.url());
      const image = /\/(\w+)\.gif$/.exec(req.url());
      if (slot && image) shown[slot[1]] = image[1];
    });
    // Both pages at once, from one address, within the same second or two.
    const pages = [await context.newPage(), await context.newPage()];
    for (const p of pages) p.setDefaultTimeout(15000);
    await Promise.all(pages.map((p, i) => p.goto(`${BASE}/slots${i + 1}.html`)));
    for (const p of pages)
      for (const img of await p.locator('img').all()) {
        await img.evaluate(i => i.complete || new Promise(r => { i.onload = r; i.onerror = r; }));
        expect(await img.evaluate(i => i.naturalWidth) === 2, `a slot of ${p.url()} shows no image`);
      }
    const slots = ['slots1-top', 'slots1-side', 'slots2-top', 'slots2-side'];
    expect(slots.every(s => shown[s]), `images shown: ${JSON.stringify(shown)}`);
    expect(new Set(Object.values(shown)).size === 3, `the zones did not give three campaigns: ${JSON.stringify(shown)}`);

    // Clicked in another order than shown. Each slot's link is followed as a
    // click would follow it (its address, the page as referrer): a click
    // racing a page that is still coming back from the previous one is not
    // what this step is about.
    const links = {};
    for (const slot of slots) {
      const [, n, where] = /^slots(\d)-(\w+)$/.exec(slot);
      links[slot] = await pages[Number(n) - 1].locator(`#${where} a`).evaluate(a => a.href);
    }
    for (const slot of ['slots2-side', 'slots1-top', 'slots2-top', 'slots1-side']) {
      const [, n] = /^slots(\d)-/.exec(slot);
      const site = pages[Number(n) - 1];
      await site.goto(links[slot], { referer: `${BASE}/slots${n}.html`, timeout: 20000 });
      const campaign = shown[slot];
      expect(site.url().endsWith(`landing.html?${campaign}`), `the click on ${slot} (${campaign}) led to ${site.url()}`);
      const log = fs.readFileSync(path.join(DATA, `${campaign}.hit`), 'utf8');
      expect(new RegExp(`\tC\t127\\.0\\.0\\.1\t-\t0\t${slot}\t`).test(log),
        `the click on ${slot} is not in ${campaign}.hit: ${log}`);
    }
    for (const name of Object.keys(campaigns)) {
      const log = fs.readFileSync(path.join(DATA, `${name}.hit`), 'utf8');
      const clicks = (log.match(/\tC\t/g) || []).length;
      const expected = Object.values(shown).filter(c => c === name).length;
      expect(clicks === expected, `${name}: ${clicks} clicks for ${expected} slots: ${log}`);
    }
    for (const p of pages) await p.close();
  });

  await step('every Help link opens an existing section of help.html', async () => {
    const help = await page.request.get(`${BASE}/help.html`);
    expect(help.ok(), 'help.html is not served');
    const html = await help.text();
    for (const href of helpAnchors) {
      const anchor = href.split('#')[1];
      expect(href.startsWith('/help.html#'), `help link ${href}`);
      expect(html.includes(`id="${anchor}"`), `help.html has no section ${anchor}`);
    }
    expect(helpAnchors.size >= 8, `only ${helpAnchors.size} help links seen`);
  });
} catch (e) {
  failed = true;
  console.log('FAILED');
  console.error(`browser test failed at step "${stepName}": ${e.message}`);
  if (page) {
    console.error(`page: ${page.url()} (saved as artifacts/failure.html and failure.png)`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'failure.png'), fullPage: true }).catch(() => {});
    fs.writeFileSync(path.join(ARTIFACTS, 'failure.html'), await page.content().catch(() => ''));
  }
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
