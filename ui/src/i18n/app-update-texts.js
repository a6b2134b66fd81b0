// The app update's texts: the settings row, the updates card's app line and the notices.
export const APP_UPDATE_TEXTS = {
  tr: {
    current: 'Güncel sürüm',
    currentCopy: 'En güncel sürümü kullanıyorsunuz.',
    checking: 'Güncelleme kontrol ediliyor...',
    available: 'v{version} hazır',
    stagedCopy: 'Velko Control v{version} indirildi. Bir sonraki açılışta otomatik kurulacak.',
    stagedAction: 'Kuruluma hazır',
    failed: 'Güncelleme kontrol edilemedi.',
    uncheckedCopy: 'Güncellemeler henüz kontrol edilmedi.',
  },
  en: {
    current: 'Up to date',
    currentCopy: 'You are using the latest version.',
    checking: 'Checking for updates...',
    available: 'v{version} ready',
    stagedCopy: 'Velko Control v{version} was downloaded and will install automatically next time you open the app.',
    stagedAction: 'Ready to install',
    failed: 'Could not check for updates.',
    uncheckedCopy: 'Updates have not been checked yet.',
  },
};
